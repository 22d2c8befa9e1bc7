# Reads the JSON files that Google Benchmark writes (--benchmark_out) and
# prints one table: each benchmark's figure, the reference measured in the
# same run, their ratio (the benchmark's own "ratio" counter) and its other
# counters.
#
# Each benchmark names its figure and its reference in its label, by the
# names of its counters: "figure=<counter> reference=<counter>" (the helper
# nameSummaryRow in bench/SummaryRow.h sets it). The name "time" stands for
# the benchmark's time per iteration, in its unit; a benchmark without a
# reference names only its figure; its "ratio" counter, when it has one, is
# figure / reference. A benchmark that names nothing shows its time as the
# figure; a name that is no counter of the benchmark shows as an error, as
# does a benchmark skipped with an error.
#
# Usage: awk -f benchmark-summary.awk <program>.json...

function fmt(v) { return sprintf("%.4g", v + 0) }

# The word after "<key>=" in the label, or "".
function named(key,    i, n, words) {
    n = split(label, words, " ")
    for (i = 1; i <= n; i++) {
        if (index(words[i], key "=") == 1) return substr(words[i], length(key) + 2)
    }
    return ""
}

# The value and name of the named figure or reference; "" for a name that is
# no counter.
function shown(what) {
    if (what == "time") return fmt(realTime) " " timeUnit
    if (what in counter) return fmt(counter[what]) " " what
    return ""
}

function flush(    i, k, figureName, referenceName, figure, reference, other) {
    if (!(name != "" && type != "aggregate")) return
    figure = ""; reference = "-"; other = ""
    figureName = named("figure"); referenceName = named("reference")
    if (figureName == "") figureName = "time"
    if (error != "") {
        figure = "ERROR"; other = error
    } else if (shown(figureName) == "" || (referenceName != "" && shown(referenceName) == "")) {
        figure = "ERROR"; other = "no counter " (shown(figureName) == "" ? figureName : referenceName)
    } else {
        figure = shown(figureName)
        if (referenceName != "") reference = shown(referenceName)
        for (i = 1; i <= counters; i++) {
            k = counterName[i]
            if (k != "ratio" && k != figureName && k != referenceName) {
                other = other (other == "" ? "" : " ") k "=" fmt(counter[k])
            }
        }
    }
    addRow(program, name, figure, reference, ("ratio" in counter) ? fmt(counter["ratio"]) : "-", other)
}

# Rows are printed at the end, each column as wide as its widest cell.
function addRow(a, b, c, d, e, f,    i) {
    rows++
    cell[rows, 1] = a; cell[rows, 2] = b; cell[rows, 3] = c
    cell[rows, 4] = d; cell[rows, 5] = e; cell[rows, 6] = f
    for (i = 1; i <= 6; i++) if (length(cell[rows, i]) > width[i]) width[i] = length(cell[rows, i])
}

function reset() {
    name = ""; type = ""; error = ""; realTime = 0; timeUnit = ""; label = ""
    split("", counter); split("", counterName); counters = 0
}

BEGIN { addRow("program", "benchmark", "figure", "reference (same run)", "ratio", "other") }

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
    if (value ~ /^"/) { sub(/^"/, "", value); sub(/"$/, "", value); gsub(/\\"/, "\"", value) }
    if (key == "name") {
        name = value
        gsub(/\/(iterations:[0-9]+|manual_time|real_time)/, "", name)
    }
    else if (key == "run_type") type = value
    else if (key == "error_message") error = value
    else if (key == "label") label = value
    else if (key == "real_time") realTime = value
    else if (key == "time_unit") timeUnit = value
    else if (key !~ /^(family_index|per_family_instance_index|run_name|repetitions|repetition_index|threads|iterations|cpu_time|error_occurred|aggregate_name|aggregate_unit|label|bytes_per_second|items_per_second)$/) {
        if (!(key in counter)) counterName[++counters] = key
        counter[key] = value
    }
}

END {
    for (r = 1; r <= rows; r++) {
        line = ""
        for (i = 1; i <= 5; i++) line = line sprintf("%-" width[i] "s  ", cell[r, i])
        print line cell[r, 6]
    }
}
