# Reads the JSON files that Google Benchmark writes (--benchmark_out) and
# prints one table: each benchmark's figure, the reference measured in the
# same run, and their ratio (the benchmark's own "ratio" counter).
#
# Pairing of counters: a counter "<who>_<X>" is the reference of the counter
# X (or of "ours_<X>"); a counter "reference_<unit>" is the reference of the
# benchmark's own time, shown in that unit. Without a pair the figure is the
# benchmark's time. Counters that take no part are listed under "other".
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

function fromSeconds(v, unit) { return v / toSeconds(1, unit) }

function base(name) { sub(/^ours_/, "", name); return name }

function flush(    k, x, y, who, figure, reference, other, used, unit) {
    if (!(name != "" && type != "aggregate")) return
    figure = ""; reference = ""; other = ""
    split("", used)
    if (error != "") {
        figure = "ERROR: " error
    } else {
        for (x in counter) {
            if (x == "ratio") continue
            for (y in counter) {
                if (y == x || y == "ratio") continue
                who = substr(y, 1, length(y) - length(base(x)) - 1)
                if (who != "" && who != "ours" && y == who "_" base(x)) {
                    figure = fmt(counter[x]) " " x
                    reference = fmt(counter[y]) " " y
                    used[x] = 1; used[y] = 1
                    break
                }
            }
            if (figure != "") break
        }
        if (figure == "") {
            for (y in counter) {
                if (y ~ /^reference_/) {
                    unit = substr(y, 11)
                    figure = fmt(fromSeconds(toSeconds(realTime, timeUnit), unit)) " " unit
                    reference = fmt(counter[y]) " " y
                    used[y] = 1
                    break
                }
            }
        }
        if (figure == "") figure = fmt(realTime) " " timeUnit
        for (k in counter) {
            if (k != "ratio" && !(k in used)) other = other (other == "" ? "" : " ") k "=" fmt(counter[k])
        }
    }
    rows++
    row[rows] = sprintf("%-24s %-36s %-24s %-30s %-9s %s", program, name, figure,
                        reference == "" ? "-" : reference,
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
