#ifndef QUORVANTA_PLATFORM_PROCESSTREE_H_
#define QUORVANTA_PLATFORM_PROCESSTREE_H_

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Descriptor.h"

namespace quorvanta {
namespace platform {

typedef std::vector<std::pair<std::string, std::string> > EnvironmentChanges;

// A program launched detached, together with every process it makes.
//
// The program leads a session (and so a process group) of its own, in "/",
// with its standard streams on /dev/null, no other inherited descriptor,
// signals reset as for every child (ProcessControl.h) and our environment
// with the given variables set. It runs below a keeper: a child of this
// process that is a child subreaper and reaps every child it has. An orphan
// of the tree (a daemon's final process, in a session of its own, once its
// parent has exited) is adopted by the keeper, so the tree is exactly the
// keeper's descendants, whatever else this process runs.
//
// The keeper ends once no process of the tree is left, or on release:
// processes of the tree that still run then go to the next subreaper above,
// or to init, and are no longer the tree's. When this process ends without
// releasing the tree (it is killed), the keeper, which watches a pipe that
// only this process writes, first ends every process of the tree (SIGTERM,
// then SIGKILL 3 seconds later). The keeper leads a process group of its
// own, so a kill of this process's group leaves it to do that.
//
// REQUIRES: SIGCHLD is not ignored in this process (the keeper, its child,
// is reaped here, so its id stays taken while the object tracks it). One
// thread uses an object at a time; one launch per object.
class ProcessTree {
 public:
  // Called with the new process's id before the program runs; false keeps
  // the program from running.
  typedef std::function<bool(long)> LaunchHook;

  ProcessTree() = default;
  ~ProcessTree() { release(); }
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Launches argv[0] (a path: no shell, no PATH search) below a new keeper.
  // The program waits until onLaunched has been called with its id, and
  // runs only when that returns true; otherwise the new process ends without
  // running anything and the result is ECANCELED. When onLaunched throws,
  // the new process ends likewise, no descriptor of the launch stays open,
  // and the exception goes on to the caller. Returns 0, or the errno of the
  // failed launch (ENOENT for a program that cannot be run, ...); the tree
  // then holds nothing.
  int launch(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
             const LaunchHook& onLaunched);

  // The launched process (the program's first), 0 when none.
  long program() const { return program_; }

  // Whether a process of the tree still lives.
  bool runs();

  // Whether the live process pid, started at startTime, is one of the
  // tree's.
  bool holds(long pid, unsigned long long startTime);

  // Ends every process of the tree: SIGTERM, and SIGKILL to what still
  // lives after graceMillis. A signal reaches only the process it was meant
  // for, never one that has taken over its id. True when none is left.
  bool end(int graceMillis);

  // Stops tracking the tree: the keeper ends and is reaped; what the tree
  // still runs goes on.
  void release();

 private:
  // The processes signalled, by id and start time.
  typedef std::set<std::pair<long, unsigned long long> > Signalled;

  // Signals every process of the tree not yet in *signalled, and adds
  // those it reached; true when it reached one.
  bool signalAll(int signal, Signalled* signalled);
  bool awaitEmpty(int millis);
  // Ends what a launch that will not run its program has made.
  void abandon();

  long keeper_ = 0;
  long program_ = 0;
  Descriptor keep_;  // a byte, then closing it, lets the keeper go
  Descriptor keepRead_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSTREE_H_
