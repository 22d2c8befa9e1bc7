# Reads the JSON files that Google Benchmark writes (--benchmark_out) and
# prints one table: each benchmark's figure, the reference measured in the
# same run, and their ratio (the benchmark's own "ratio" counter).
#
# The figure and its reference are the two of the benchmark's numbers (its
# counters and its time) whose quotient is its "ratio" counter; without a
# ratio they are paired by name. Without a pair the figure is the benchmark's
# time. Counters that take no part are listed under "other".
#
# Usage: awk -f benchmark-summary.awk <program>.json...

function fmt(v) { return sprintf("%.4g", v + 0) }

function toSeconds(v, unit) {
    if (unit == "ns") return v / 1e9
    if (unit == "us") return v / 1e6
    if (unit == "ms") return v / 1e3
    if (unit == "min") return v * 60
    return v
}

function base(name) { sub(/^ours_/, "", name); return name }

# Every figure a benchmark reports, with its label: its counters, and its
# time in its own unit and in seconds.
function collect(    k, n) {
    n = 0
    split("", number); split("", label)
    for (k in counter) {
        if (k == "ratio") continue
        n++; number[n] = counter[k] + 0; label[n] = k
    }
    n++; number[n] = realTime + 0; label[n] = timeUnit; timeIndex = n
    n++; number[n] = toSeconds(realTime, timeUnit); label[n] = "s"
    return n
}

# The pair whose quotient is the benchmark's ratio (figure / reference, the
# form every benchmark of the project reports); else a pair by name: the
# counter "<who>_<X>" is the reference of X or of "ours_<X>".
function pair(n,    i, j, r, who) {
    figureAt = 0; referenceAt = 0
    if ("ratio" in counter && counter["ratio"] + 0 != 0) {
        r = counter["ratio"] + 0
        for (i = 1; i <= n; i++) for (j = 1; j <= n; j++) {
            if (i == j || number[j] == 0 || (i >= timeIndex && j >= timeIndex)) continue
            if (abs(number[i] / number[j] - r) <= 0.005 * abs(r)) { figureAt = i; referenceAt = j; return }
        }
    }
    for (i = 1; i < timeIndex; i++) for (j = 1; j < timeIndex; j++) {
        if (i == j) continue
        who = substr(label[j], 1, length(label[j]) - length(base(label[i])) - 1)
        if (who != "" && who != "ours" && label[j] == who "_" base(label[i])) {
            figureAt = i; referenceAt = j; return
        }
    }
}

function abs(v) { return v < 0 ? -v : v }

function flush(    n, k, figure, reference, other) {
    if (!(name != "" && type != "aggregate")) return
    figure = ""; reference = "-"; other = ""
    if (error != "") {
        figure = "ERROR: " error
    } else {
        n = collect()
        pair(n)
        if (figureAt == 0) figureAt = timeIndex
        figure = fmt(number[figureAt]) " " label[figureAt]
        if (referenceAt > 0) reference = fmt(number[referenceAt]) " " label[referenceAt]
        for (k = 1; k < timeIndex; k++) {
            if (k != figureAt && k != referenceAt) other = other (other == "" ? "" : " ") label[k] "=" fmt(number[k])
        }
    }
    rows++
    row[rows] = sprintf("%-24s %-36s %-24s %-30s %-9s %s", program, name, figure, reference,
                        ("ratio" in counter) ? fmt(counter["ratio"]) : "-", other)
}

function reset() {
    name = ""; type = ""; error = ""; realTime = 0; timeUnit = ""
    split("", counter)
}

FNR == 1 {
    program = FILENAME
    sub(/^.*\//, "", program)
    sub(/\.json$/, "", program)
    inBenchmarks = 0
}

/^  "benchmarks": \[/ { inBenchmarks = 1; next }
inBenchmarks && /^    \{/ { reset(); next }
inBenchmarks && /^    \}/ { flush(); reset(); next }
inBenchmarks && /^      "[^"]+": / {
    key = $0
    sub(/^      "/, "", key)
    sub(/".*$/, "", key)
    value = $0
    sub(/^      "[^"]+": /, "", value)
    sub(/,$/, "", value)
    if (value ~ /^"/) { sub(/^"/, "", value); sub(/"$/, "", value) }
    if (key == "name") {
        name = value
        gsub(/\/(iterations:[0-9]+|manual_time|real_time)/, "", name)
    }
    else if (key == "run_type") type = value
    else if (key == "error_message") error = value
    else if (key == "real_time") realTime = value
    else if (key == "time_unit") timeUnit = value
    else if (key !~ /^(family_index|per_family_instance_index|run_name|repetitions|repetition_index|threads|iterations|cpu_time|error_occurred|aggregate_name|aggregate_unit|label|bytes_per_second|items_per_second)$/) {
        counter[key] = value
    }
}

END {
    printf "%-24s %-36s %-24s %-30s %-9s %s\n", "program", "benchmark", "figure", "reference (same run)", "ratio", "other"
    for (i = 1; i <= rows; i++) print row[i]
}
