#!/usr/bin/env python3
"""Turns one run of scripts/bench.sh into the generated part of docs/performance.md.

usage: report.py RESULTS_DIR PAGE

RESULTS_DIR holds bench_<name>.json (Google Benchmark's JSON output), shell.tsv (figures the
script measured around external programs: "key<TAB>value,value,...") and info.tsv (what the
run was made on). The generated part sits between the two markers below; everything outside
them (each area's own notes) is kept as it is. Prints the side-by-side table to stdout too.
"""
import glob
import json
import os
import statistics
import sys

BEGIN = "<!-- bench.sh: begin of the generated part; scripts/bench.sh rewrites it -->"
END = "<!-- bench.sh: end of the generated part -->"
MIB = 1024 * 1024
FILE_256 = 256 * MIB

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_programs(results):
    programs = {}
    for path in sorted(glob.glob(os.path.join(results, "bench_*.json"))):
        name = os.path.basename(path)[: -len(".json")]
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        entries = {}
        for b in data.get("benchmarks", []):
            # With repetitions, the median stands for the benchmark; a single run is itself.
            key = b.get("run_name", b["name"])
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    entries[key] = b
            elif key not in entries or entries[key].get("run_type") != "aggregate":
                entries.setdefault(key, b)
        programs[name] = entries
    return programs


def load_tsv(path):
    values = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if "\t" in line:
                    k, v = line.rstrip("\n").split("\t", 1)
                    values[k] = v
    return values


class Run:
    def __init__(self, results):
        self.programs = load_programs(results)
        self.shell = load_tsv(os.path.join(results, "shell.tsv"))
        self.info = load_tsv(os.path.join(results, "info.tsv"))

    def bench(self, program, prefix):
        """The entry of `program` whose name starts with `prefix` (names carry /min_time... tails)."""
        for name, b in self.programs.get(program, {}).items():
            if name == prefix or name.startswith(prefix + "/"):
                if b.get("error_occurred"):
                    return None
                return b
        return None

    def ns(self, program, prefix):
        b = self.bench(program, prefix)
        return b["real_time"] * UNIT_NS[b.get("time_unit", "ns")] if b else None

    def counter(self, program, prefix, key):
        b = self.bench(program, prefix)
        return b.get(key) if b else None

    def samples(self, key):
        v = self.shell.get(key)
        if not v:
            return []
        out = []
        for x in v.split(","):
            try:
                out.append(float(x))
            except ValueError:
                pass
        return out

    def median(self, key):
        s = self.samples(key)
        return statistics.median(s) if s else None


def fmt_time(ns):
    if ns is None:
        return "—"
    if ns < 1e3:
        return "%.0f ns" % ns if ns >= 100 else "%.1f ns" % ns
    if ns < 1e6:
        return "%.2f µs" % (ns / 1e3) if ns < 1e4 else "%.1f µs" % (ns / 1e3)
    if ns < 1e9:
        return "%.1f ms" % (ns / 1e6) if ns < 1e8 else "%.0f ms" % (ns / 1e6)
    return "%.2f s" % (ns / 1e9)


def fmt_rate(bytes_per_s):
    return "—" if bytes_per_s is None else "%.0f MB/s" % (bytes_per_s / 1e6)


def mbps(size, ns):
    return None if not ns else size / (ns / 1e9)


def ratio_text(r):
    return "—" if r is None else "%.2f×" % r


def verdict(r, aim_kind, aim):
    if r is None or aim is None:
        return "—"
    ok = r >= aim if aim_kind == ">=" else r <= aim
    return "met" if ok else "**missed**"


def rows(run):
    """(figure, ours, reference, ratio, aim text, verdict, reproduce)."""
    out = []

    def add(figure, ours, ref, ratio, aim_kind=None, aim=None, aim_text="—", how=""):
        out.append((figure, ours, ref, ratio_text(ratio), aim_text, verdict(ratio, aim_kind, aim), how))

    # MD5 of 256 MiB.
    ours = run.ns("bench_md5", "BM_GetFileMD5_256MiB")
    md5sum = run.ns("bench_md5", "BM_md5sum_256MiB")
    add("MD5 of a 256 MiB file (page cache): `FileMan::getFileMD5` vs `md5sum`",
        fmt_rate(mbps(FILE_256, ours)), fmt_rate(mbps(FILE_256, md5sum)) + " (md5sum)",
        md5sum / ours if ours and md5sum else None, ">=", 1.0, "≥ 1× md5sum",
        "`bench_md5` (both sides in one program, same file)")
    openssl = run.median("md5.openssl_ms")
    shell_md5sum = run.median("md5.md5sum_ms")
    add("… against `openssl dgst -md5` on a file of the same size",
        fmt_rate(mbps(FILE_256, ours)),
        fmt_rate(mbps(FILE_256, openssl * 1e6 if openssl else None)) + " (openssl)"
        + ("; md5sum here %s" % fmt_rate(mbps(FILE_256, shell_md5sum * 1e6)) if shell_md5sum else ""),
        openssl * 1e6 / ours if ours and openssl else None, None, None, "—",
        "script, the tools alternating")

    # getFilesMD5s over 2,000 small files.
    ours = run.ns("bench_files", "BM_GetFilesMD5s_2000Files")
    ref = run.ns("bench_files", "BM_md5sum_2000Files")
    add("MD5 of every file of a folder of 2,000 small files (0.5–16 KiB): `getFilesMD5s` vs `md5sum` over the same files",
        fmt_time(ours), fmt_time(ref), ref / ours if ours and ref else None, ">=", 1.0, "≥ 1× md5sum",
        "`bench_files`")
    one = run.ns("bench_files", "BM_DigestFolder_2000Files/threads:1")
    scaling = []
    for t in (2, 4, 8):
        v = run.ns("bench_files", "BM_DigestFolder_2000Files/threads:%d" % t)
        if one and v:
            scaling.append("%d: %s (%.2f×)" % (t, fmt_time(v), one / v))
    four = run.ns("bench_files", "BM_DigestFolder_2000Files/threads:8")
    add("… the update's reading of the same folder (`digestFolder`, no cache) on 2, 4 and 8 threads vs 1 thread",
        "; ".join(scaling) if scaling else "—", fmt_time(one) + " (1 thread)",
        one / four if one and four else None, None, None, "— (the update uses up to 8)",
        "`bench_files`; speed-up at 8 threads in the ratio")
    small = run.bench("bench_md5", "BM_MD5Update_InMemory/64")
    large = run.bench("bench_md5", "BM_MD5Update_InMemory/1048576")
    big_file = run.ns("bench_md5", "BM_GetFileMD5_256MiB")
    files_rate = run.counter("bench_files", "BM_GetFilesMD5s_2000Files", "bytes_per_second")
    if small and large:
        add("MD5, small vs large: `MD5::update` + `finalize` of 64 bytes vs 1 MiB in memory; whole files: 2,000 small files vs one of 256 MiB",
            "64 B: %s, 1 MiB: %s" % (fmt_rate(small.get("bytes_per_second")), fmt_rate(large.get("bytes_per_second"))),
            "small files: %s, 256 MiB file: %s" % (fmt_rate(files_rate), fmt_rate(mbps(FILE_256, big_file))),
            small.get("bytes_per_second") / large.get("bytes_per_second")
            if small.get("bytes_per_second") and large.get("bytes_per_second") else None,
            None, None, "—", "`bench_md5`, `bench_files`; the ratio is small over large in memory (the fixed cost of a digest)")

    # Segmented download of 256 MiB from nginx.
    mem = run.median("dl.inmemory_ms")
    curl_file = run.median("dl.curl_file_ms")
    curl_null = run.median("dl.curl_null_ms")
    mem_t = run.median("dl.inmemory_transfer_ms")
    null_t = run.median("dl.curl_null_transfer_ms")
    add("Segmented download of 256 MiB from nginx into memory (body checked by its MD5): `ZtHttpClient` vs `curl -o /dev/null` (transfer alone), each from its request to its last byte",
        fmt_rate(mbps(FILE_256, mem_t * 1e6 if mem_t else None)),
        fmt_rate(mbps(FILE_256, null_t * 1e6 if null_t else None)),
        null_t / mem_t if mem_t and null_t else None, ">=", 0.9, "≥ 0.9× curl",
        "script: `tw-bench-download --in-memory` (its own time) against curl's `%{time_total}`, alternating")
    add("… the same, whole processes (start and exit included)",
        fmt_rate(mbps(FILE_256, mem * 1e6 if mem else None)),
        fmt_rate(mbps(FILE_256, curl_null * 1e6 if curl_null else None)),
        curl_null / mem if mem and curl_null else None, None, None, "—", "script")
    add("… against `curl -o FILE` (whole processes)",
        fmt_rate(mbps(FILE_256, mem * 1e6 if mem else None)),
        fmt_rate(mbps(FILE_256, curl_file * 1e6 if curl_file else None)),
        curl_file / mem if mem and curl_file else None, None, None, "—", "script")
    tofile = run.median("dl.fileman_ms")
    curl_sync = run.median("dl.curl_file_sync_ms")
    add("Download of 256 MiB to a file from nginx: `FileMan::downloadFile` (written, synced, renamed) vs `curl -o FILE && sync FILE` (the same durability)",
        fmt_rate(mbps(FILE_256, tofile * 1e6 if tofile else None)),
        fmt_rate(mbps(FILE_256, curl_sync * 1e6 if curl_sync else None)),
        curl_sync / tofile if tofile and curl_sync else None, ">=", 0.9, "≥ 0.9× curl",
        "script: `tw-bench-download`, each after `sync`")
    add("… against plain `curl -o FILE` (left in the page cache, not synced)",
        fmt_rate(mbps(FILE_256, tofile * 1e6 if tofile else None)),
        fmt_rate(mbps(FILE_256, curl_file * 1e6 if curl_file else None)),
        curl_file / tofile if tofile and curl_file else None, None, None, "—", "script")
    peak = run.median("dl.inmemory_maxrss_kb")
    peak_file = run.median("dl.fileman_maxrss_kb")
    curl_rss = run.median("dl.curl_maxrss_kb")
    add("Peak memory of the segmented download, whole process (max RSS) ÷ file size",
        "%.2f× (%.0f MiB)" % (peak * 1024 / FILE_256, peak / 1024) if peak else "—",
        "curl: %.0f MiB" % (curl_rss / 1024) if curl_rss else "—",
        peak * 1024 / FILE_256 if peak else None, "<=", 2.2, "< 2.2× the file",
        "script: `/usr/bin/time -f %%M`; to a file: %s" % (
            "%.2f×" % (peak_file * 1024 / FILE_256) if peak_file else "—"))

    # The same against cpp-httplib (bench_http).
    curl_o = run.ns("bench_http", "BM_curl_o_256MiB")
    zt = run.ns("bench_http", "BM_ZtHttpClient_Segmented_256MiB")
    fm = run.ns("bench_http", "BM_FileMan_DownloadFile_256MiB")
    add("Segmented download of 256 MiB from `tw-fileserver` (cpp-httplib): `ZtHttpClient` vs `curl -o FILE`",
        fmt_rate(mbps(FILE_256, zt)), fmt_rate(mbps(FILE_256, curl_o)),
        curl_o / zt if zt and curl_o else None, ">=", 0.9, "≥ 0.9× curl", "`bench_http`")
    add("… `FileMan::downloadFile` (synced) vs `curl -o FILE` (not synced)",
        fmt_rate(mbps(FILE_256, fm)), fmt_rate(mbps(FILE_256, curl_o)),
        curl_o / fm if fm and curl_o else None, None, None, "—", "`bench_http`")

    # Content update, at three sizes.
    for n, aim in ((1000, 1.1), (10000, 1.1), (100, 1.3)):
        changed = n // 10
        upd = run.median("update.%d.ms" % n)
        fair = run.median("update.%d.fair_ms" % n)
        cur = run.median("update.%d.curl_ms" % n)
        second = run.median("update.%d.second_ms" % n)
        phase = run.median("update.%d.download_phase_ms" % n)
        ms = lambda v: fmt_time(v * 1e6 if v else None)
        add("Content update of {:,} files (~10 KB, {:,} changed) from nginx vs the fair minimum for the same work: "
            "`md5sum` of the {:,} local files, then `curl --parallel --parallel-max 4` of the {:,} changed".format(
                n, changed, n, changed),
            ms(upd), ms(fair), upd / fair if upd and fair else None, "<=", aim, "≤ %.1f× the fair minimum" % aim,
            "script: `tw-bench-update` (whole process, frames back to back), alternating with the reference")
        add("… against curl alone fetching the {:,} changed files (no digests at all)".format(changed),
            ms(upd), ms(cur), upd / cur if upd and cur else None, None, None, "—", "script")
        add("… a second update right after it (a new version text, the same files: the local digests come from the cache) vs the same fair minimum",
            ms(second), ms(fair), second / fair if second and fair else None,
            "<=" if n == 1000 else None, 0.5 if n == 1000 else None, "≤ 0.5× the fair minimum" if n == 1000 else "—",
            "script: `tw-bench-update`, run again on the same folder")
        add("… its download phase, from the first request to the end with the final syncs, vs curl alone (whose figure also holds its process start)",
            ms(phase), ms(cur), phase / cur if phase and cur else None, None, None, "—",
            "script: `tw-bench-update --trace`, \"download file!\" to the final notification")
    fresh = run.median("update.1000.fresh_ms")
    fair = run.median("update.1000.fair_ms")
    add("The 1,000-file update of a folder copied just before it (its files may not be on the disk yet, so the update syncs the whole file system before it records the version) vs the same fair minimum",
        fmt_time(fresh * 1e6 if fresh else None), fmt_time(fair * 1e6 if fair else None),
        fresh / fair if fresh and fair else None, None, None, "—", "script: `tw-bench-update` on a fresh copy")
    rt = run.median("update.1000.realtime_ms")
    frames = run.median("update.1000.realtime_frames")
    fast = run.median("update.1000.ms")
    add("The 1,000-file update with frames in real time at 60 a second: what a player waits (one response is handed over a frame, and the asset copy's step waits 0.1 s)",
        fmt_time(rt * 1e6 if rt else None) + (" (%.0f frames)" % frames if frames else ""),
        fmt_time(fast * 1e6 if fast else None) + " (frames back to back)",
        rt / fast if rt and fast else None, None, None, "—", "script: `tw-bench-update --fps 60`")

    signed = run.median("update.signed_ms")
    upd = run.median("update.1000.ms")
    if signed:
        add("The 1,000-file update with a signed release (`manifest_public_key` set: the signature fetched beside the manifest, checked before the comparison) vs unsigned",
            fmt_time(signed * 1e6), fmt_time(upd * 1e6 if upd else None),
            signed / upd if upd else None, None, None, "—",
            "script: `tw-bench-update --public-key` at 1,000 files, alternating with the unsigned runs, medians of 7 each")
    check = run.ns("bench_signature", "BM_ReadAndVerifyRelease1000Files")
    alone = run.ns("bench_signature", "BM_VerifyRelease1000Files")
    add("What signing adds to that update on the game thread: the manifest of 1,000 files read back and its Ed25519 signature checked (libsodium)",
        fmt_time(check), "aim 1 ms", check / 1e6 if check else None, "<=", 1.0, "≤ 1 ms",
        "`bench_signature`; the check alone, manifest in memory: %s" % fmt_time(alone))

    # Codec.
    ours = run.ns("bench_messaging", "BM_DecodeAnswerBinaryFields")
    ref = run.ns("bench_messaging", "BM_DecodeAnswerLuaCjson")
    add("Decode a 10 KB lobby answer into Lua tables: binary fields vs lua-cjson on the same data as JSON",
        fmt_time(ours), fmt_time(ref), ref / ours if ours and ref else None, ">=", 3.0, "≥ 3× faster",
        "`bench_messaging`")
    for size, label in (("Short", "12-field request"), ("Long", "240-field request")):
        ours = run.ns("bench_encode", "BM_Encode%sRequestBinaryFields" % size)
        ref = run.ns("bench_encode", "BM_Encode%sRequestLuaCjson" % size)
        add("Encode a %s: binary fields vs `cjson.encode` of its values" % label,
            fmt_time(ours), fmt_time(ref), ref / ours if ours and ref else None, ">=", 3.0, "≥ 3× faster",
            "`bench_encode`")

    # Frames.
    eng = run.ns("bench_frame", "BM_LobbyReelsFrame_EngineOnly")
    rend = run.ns("bench_frame", "BM_LobbyReelsFrame_SoftwareRenderer")
    allocs = run.counter("bench_frame", "BM_LobbyReelsFrame_EngineOnly", "allocs")
    add("One engine frame, lobby with five spinning reels, engine part (default renderer)",
        fmt_time(eng) + (" , %.0f allocations" % allocs if allocs is not None else ""), "aim 100 µs",
        eng / 1e5 if eng else None, "<=", 0.1, "well under 0.1 ms (≤ 0.1 of it)", "`bench_frame`")
    add("… the same frame drawn at 960x640 by the software renderer",
        fmt_time(rend), "aim 5 ms", rend / 5e6 if rend else None, "<=", 1.0, "< 5 ms", "`bench_frame`")
    # The GL renderer on Mesa's software driver: its aim is the draw calls (a handful for the
    # whole frame); the times are llvmpipe's, not a phone GPU's.
    for w, h in ((960, 640), (1920, 1080)):
        name = "BM_LobbyReelsFrame_GlesRenderer/%d/%d" % (w, h)
        t = run.ns("bench_frame", name)
        calls = run.counter("bench_frame", name, "draw_calls")
        ups = run.counter("bench_frame", name, "uploads")
        add("… the same frame drawn by the GL renderer at %dx%d (Mesa llvmpipe): GL draw calls" % (w, h),
            ("%.0f draw calls, %.0f uploads, %s" % (calls, ups or 0, fmt_time(t))) if calls is not None else None,
            "aim ≤ 20", calls / 20 if calls is not None else None, "<=", 1.0, "a handful, not one per sprite",
            "`bench_frame`")
    sw_pics = run.counter("bench_frame", "BM_SamplePictures_SoftwareRenderer", "cpu_picture_KiB")
    gl_pics = run.counter("bench_frame", "BM_SamplePictures_GlesRenderer", "cpu_picture_KiB")
    add("The sample's CPU-side picture pixels (its 40 pictures drawn once): GL renderer vs software renderer",
        "%.0f KiB" % gl_pics if gl_pics is not None else None,
        "%.0f KiB" % sw_pics if sw_pics is not None else None,
        gl_pics / sw_pics if gl_pics is not None and sw_pics else None, "<=", 0.0,
        "none kept once uploaded", "`bench_frame`")

    # Lua call: instructions (callgrind) are the aim; the time is what the machine gave.
    bound = run.counter("bench_lua_call", "BM_LuaBoundMethod_setSpeed", "per_call_ns")
    bare = run.counter("bench_lua_call", "BM_LuaBareCFunction", "per_call_ns")
    pre = run.counter("bench_lua_call", "BM_LuaBoundFunctionPrefetched", "per_call_ns")
    ir_bound = run.median("lua_call_ir_BoundMethod_setSpeed")
    ir_bare = run.median("lua_call_ir_BareCFunction")
    timed_note = "timed: %s vs %s (%s)" % (fmt_time(bound), fmt_time(bare),
                                           "%.2f×" % (bound / bare) if bound and bare else "—")
    add("A bound method call from Lua, `roller:setSpeed(1500)`, vs a bare Lua C function `f(1500)`: instructions "
        "per call, loop included",
        "%.0f instructions" % ir_bound if ir_bound else "—", "%.0f instructions" % ir_bare if ir_bare else "—",
        ir_bound / ir_bare if ir_bound and ir_bare else None, "<=", 1.8, "≤ 1.8×",
        "callgrind over `bench_lua_call`'s measured loop; %s; the bound function fetched once (`f(r, 1500)`): %s"
        % (timed_note, fmt_time(pre)))

    # Event hub.
    p8 = run.counter("bench_eventhub", "BM_EventHub_FileAndPop/producers:8", "popped_per_s")
    f8 = run.counter("bench_eventhub", "BM_EventHub_FileAndPop/producers:8", "filed_per_s")
    p1 = run.counter("bench_eventhub", "BM_EventHub_FileAndPop/producers:1", "popped_per_s")
    add("Event hub: answers popped (decoded, from Lua) per second while 8 producer threads file, vs 1 producer",
        "%.0fk/s popped, %.0fk/s filed" % (p8 / 1e3, f8 / 1e3) if p8 and f8 else "—",
        "%.0fk/s (1 producer)" % (p1 / 1e3) if p1 else "—",
        p8 / p1 if p8 and p1 else None, None, None, "—", "`bench_eventhub`")
    return out


def md_table(header, body):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    for r in body:
        lines.append("| " + " | ".join(str(c).replace("|", "\\|") for c in r) + " |")
    return "\n".join(lines)


def all_benchmarks(run):
    body = []
    for program in sorted(run.programs):
        for name, b in run.programs[program].items():
            if b.get("error_occurred"):
                body.append((program, name, "skipped: " + b.get("error_message", ""), ""))
                continue
            t = fmt_time(b["real_time"] * UNIT_NS[b.get("time_unit", "ns")])
            extra = []
            if "bytes_per_second" in b:
                extra.append(fmt_rate(b["bytes_per_second"]))
            skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
                    "real_time", "cpu_time", "time_unit", "bytes_per_second", "family_index",
                    "per_family_instance_index", "aggregate_name", "aggregate_unit", "items_per_second"}
            for k, v in b.items():
                if k not in skip and isinstance(v, (int, float)):
                    extra.append("%s=%.4g" % (k, v))
            body.append((program, name, t, ", ".join(extra)))
    return md_table(("Program", "Benchmark", "Time (median)", "Counters"), body)


def generated(run):
    info = run.info
    parts = [BEGIN, ""]
    parts.append(
        "Every figure below comes from one run of `scripts/bench.sh` (Release build), each measured "
        "next to its reference in the same run. Run on: %s; %s cores; load average %s; commit %s; %s. Ratios are what "
        "the aims are set in, since the machines are noisy: a ratio above 1 in a speed row means ours "
        "is faster; in the time and memory rows the ratio is ours divided by the reference or the limit."
        % (info.get("cpu", "?"), info.get("cores", "?"), info.get("load", "?"), info.get("commit", "?"),
           info.get("date", "?")))
    parts.append("")
    parts.append("## Side by side with the references")
    parts.append("")
    parts.append(md_table(("Figure", "Ours", "Reference (same run)", "Ratio", "Aim", "", "How"), rows(run)))
    parts.append("")
    parts.append("## How to reproduce")
    parts.append("")
    parts.append(
        "`scripts/bench.sh` (about %s here; `--quick` for one repetition of each program) installs what "
        "is missing, builds `%s` in Release, generates its files in a temporary folder (a 256 MiB file, "
        "2,000 small files, a content repository of 1,000 files), starts Debian's nginx on 127.0.0.1 "
        "with a free port, runs every `bench/bench_*` program (JSON into the results folder) and the "
        "timed references, then rewrites this part of the page. Nothing leaves 127.0.0.1 and the "
        "temporary folder is removed at the end (`--keep` keeps it)."
        % (info.get("duration", "a few minutes"), info.get("build", "build-bench")))
    parts.append("")
    parts.append("- One program: `%s/bin/bench_<name> --benchmark_filter=<regex>`." % info.get("build", "build-bench"))
    parts.append("- The drivers the script times: `tw-bench-download [--in-memory] URL OUT` (one segmented "
                 "download, prints the time; under `/usr/bin/time -f %M` for the peak memory) and "
                 "`tw-bench-update --home DIR --server URL [--public-key HEX] [--fps N] [--trace]` (one content "
                 "update, frames stepped back to back, or at N a second in real time; `--public-key` takes only "
                 "the release signed with that key, which `tw-bench-sign KEY WWW SEQUENCE` signs; `--trace` "
                 "prints every step with its time).")
    parts.append("- The update's repositories and the stale client folders: `tools/bench/make_fixtures.py DIR PORT "
                 "--files N --changed M` (100, 1,000 and 10,000 files, a tenth changed).")
    parts.append("- Parts of the run: `scripts/bench.sh --only update` (or `programs`, `md5`, `download`, "
                 "comma-separated; the page is then left as it is).")
    parts.append("- Times of external programs and drivers are whole-process wall times (bash's "
                 "`EPOCHREALTIME`), ours and the reference alternating: medians of 5 runs (downloads to a "
                 "file 3, updates 7, at 10,000 files 5, in real time 3; with `--quick` 2, 2, 2 and 1). The "
                 "in-memory download is also timed from its request to its last byte on both sides (our "
                 "driver's count, curl's `%{time_total}`). Benchmark programs report the median of 3 "
                 "repetitions (`bench_http` and `bench_md5`, already long, one).")
    parts.append("")
    parts.append("## Every benchmark of the run")
    parts.append("")
    parts.append(all_benchmarks(run))
    parts.append("")
    parts.append("The sections below are each area's own notes and earlier figures, kept as their owners "
                 "wrote them.")
    parts.append("")
    parts.append(END)
    return "\n".join(parts)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    results, page = sys.argv[1], sys.argv[2]
    run = Run(results)
    block = generated(run)
    try:
        with open(page) as f:
            text = f.read()
    except OSError:
        text = "# Performance\n"
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
        text = head + block + tail
    else:
        lines = text.split("\n", 1)
        title = lines[0] if lines[0].startswith("# ") else "# Performance"
        rest = lines[1] if lines[0].startswith("# ") and len(lines) > 1 else text
        text = title + "\n\n" + block + "\n\n" + rest.lstrip("\n")
    with open(page, "w") as f:
        f.write(text)
    print(md_table(("Figure", "Ours", "Reference", "Ratio", "Aim", "", "How"), rows(run)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
