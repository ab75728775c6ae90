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


def ratio(a, b):
    return a / b if a and b else None


def verdict(r, aim_kind, aim):
    if r is None or aim is None:
        return "—"
    ok = r >= aim if aim_kind == ">=" else r <= aim
    return "met" if ok else "**missed**"


def rows(run):
    """(figure, ours, reference, ratio, aim text, verdict, reproduce)."""
    out = []

    def add(figure, ours, ref, ratio, aim_kind=None, aim=None, aim_text="—", how="", judged=None):
        # `judged`: the figure the aim is set on when it is not the ratio (an absolute time).
        out.append((figure, ours, ref, ratio_text(ratio), aim_text,
                    verdict(ratio if judged is None else judged, aim_kind, aim), how))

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

    ms = lambda v: fmt_time(v * 1e6 if v else None)
    rate = lambda v: fmt_rate(mbps(FILE_256, v * 1e6 if v else None))
    mib = lambda kb: "%.0f MiB" % (kb / 1024) if kb else "—"

    # Downloads of 256 MiB from nginx. In memory: the reference holds the same body.
    mem_t = run.median("dl.inmemory_transfer_ms")
    ref_t = run.median("dl.curlmem_transfer_ms")
    mem = run.median("dl.inmemory_ms")
    ref = run.median("dl.curlmem_ms")
    add("Download of 256 MiB from nginx into memory: `ZtHttpClient` (segmented, two connections) vs libcurl into a "
        "buffer of the content length (one GET, one connection), each in its own process, from its request to its "
        "last byte; bodies checked after the time on both sides",
        rate(mem_t), rate(ref_t), ratio(ref_t, mem_t), ">=", 0.9, "≥ 0.9× libcurl",
        "script: `tw-bench-download --in-memory` vs `tw-bench-curl memory`, alternating; each its own count")
    add("… the same, whole processes (start and exit included, each one's check left out: the driver times it)",
        rate(mem), rate(ref), ratio(ref, mem), None, None, "—", "script")
    null_t = run.median("dl.curl_null_transfer_ms")
    curl_null = run.median("dl.curl_null_ms")
    add("Limit, transfer only: the same download into memory vs `curl -o /dev/null`, which keeps nothing, each from "
        "its request to its last byte",
        rate(mem_t), rate(null_t), ratio(null_t, mem_t), None, None, "limit, no aim", "script: curl's `%{time_total}`")
    add("… the limit as whole processes", rate(mem), rate(curl_null), ratio(curl_null, mem), None, None,
        "limit, no aim", "script")
    tofile = run.median("dl.fileman_ms")
    curl_sync = run.median("dl.curl_sync_ms")
    curl_file = run.median("dl.curl_ms")
    add("Download of 256 MiB to a file from nginx: `FileMan::downloadFile` (segmented, written, synced, renamed) vs "
        "`curl -o FILE && sync FILE` (the same durability), whole processes; files compared after the time",
        rate(tofile), rate(curl_sync), ratio(curl_sync, tofile), ">=", 0.9, "≥ 0.9× curl",
        "script: `tw-bench-download`, each after `sync`")
    add("… against plain `curl -o FILE` (left in the page cache, not synced)",
        rate(tofile), rate(curl_file), ratio(curl_file, tofile), None, None, "limit, no aim", "script")
    streamed = run.median("dl.streamed_ms")
    curl_md5 = run.median("dl.curl_md5_sync_ms")
    add("Download of 256 MiB to a file, the content update's streamed form (one GET written as it arrives, its MD5 "
        "taken as it arrives and checked, synced, renamed) vs `curl URL | tee FILE | md5sum`, checked, then "
        "`sync FILE` (the same work), whole processes",
        rate(streamed), rate(curl_md5), ratio(curl_md5, streamed), None, None, "—",
        "script: `tw-bench-download --streamed --md5`")
    peak = run.median("dl.inmemory_maxrss_kb")
    ref_peak = run.median("dl.curlmem_maxrss_kb")
    add("Peak memory of the download into memory (which holds the body, as its interface requires), whole process "
        "(max RSS) ÷ file size",
        "%.2f× (%s)" % (peak * 1024 / FILE_256, mib(peak)) if peak else "—",
        "libcurl into a buffer: %s (%.2f×)" % (mib(ref_peak), ref_peak * 1024 / FILE_256) if ref_peak else "—",
        peak * 1024 / FILE_256 if peak else None, "<=", 2.2, "< 2.2× the file", "script: `/usr/bin/time -f %M`")
    add("… against libcurl holding the same body (max RSS ÷ max RSS)", mib(peak), mib(ref_peak),
        ratio(peak, ref_peak), None, None, "—", "script")
    for key, ref_key, label, ref_label in (
            ("dl.fileman_maxrss_kb", "dl.curl_sync_maxrss_kb",
             "Peak memory of the segmented download to a file (`FileMan::downloadFile`: the body is held, then written)",
             "`curl -o FILE && sync FILE`"),
            ("dl.streamed_maxrss_kb", "dl.curl_md5_sync_maxrss_kb",
             "Peak memory of the streamed download to a file (the content update's form: no body held)",
             "`curl | tee | md5sum`, its largest process")):
        ours, theirs = run.median(key), run.median(ref_key)
        add(label + " vs " + ref_label + ", max RSS", mib(ours), mib(theirs), ratio(ours, theirs), None, None, "—",
            "script: `/usr/bin/time -f %M`")

    # The same in one program against cpp-httplib (bench_http).
    curl_o = run.ns("bench_http", "BM_curl_o_256MiB")
    curl_o_sync = run.ns("bench_http", "BM_curl_o_fsync_256MiB")
    lib = run.ns("bench_http", "BM_libcurl_InMemory_256MiB")
    zt = run.ns("bench_http", "BM_ZtHttpClient_Segmented_256MiB")
    fm = run.ns("bench_http", "BM_FileMan_DownloadFile_256MiB")
    add("Download of 256 MiB from `tw-fileserver` (cpp-httplib) into memory, in one program: `ZtHttpClient` "
        "(segmented, two connections) vs libcurl into a buffer of the content length (one connection); bodies "
        "checked outside the time",
        fmt_rate(mbps(FILE_256, zt)), fmt_rate(mbps(FILE_256, lib)), ratio(lib, zt), ">=", 0.9, "≥ 0.9× libcurl",
        "`bench_http`")
    add("… `ZtHttpClient` (in memory, in process) vs `curl -o FILE` as a child process: not the same work (a file "
        "written, a process started), shown as it was",
        fmt_rate(mbps(FILE_256, zt)), fmt_rate(mbps(FILE_256, curl_o)), ratio(curl_o, zt), None, None,
        "not like for like", "`bench_http`")
    add("… `FileMan::downloadFile` (segmented, synced, renamed) vs `curl -o FILE` then the file's fsync (the same "
        "durability)",
        fmt_rate(mbps(FILE_256, fm)), fmt_rate(mbps(FILE_256, curl_o_sync)), ratio(curl_o_sync, fm), None, None, "—",
        "`bench_http`")

    # Content updates. The aims of each size against the parallel reference, the serial one,
    # the CPU, the memory and the second update.
    AIMS = {100: {"serial": 1.3}, 1000: {"serial": 1.1},
            10000: {"serial": 1.1, "par": 1.0, "second": 1.2},
            100000: {"par": 1.0, "cpu": 1.5, "second": 1.2, "mem_kib": 0.5}}
    base_peak = run.median("update.100_maxrss_kb")
    for n in (100, 1000, 10000, 100000):
        upd = run.median("update.%d_ms" % n)
        if upd is None:
            continue
        aims = AIMS[n]
        changed = 1000 if n == 100000 else n // 10
        size = "~1 KiB" if n == 100000 else "~10 KB"
        par = run.median("update.%d.par_ms" % n)
        fair = run.median("update.%d.fair_ms" % n)

        def aimed(key, text):
            v = aims.get(key)
            return ("<=", v, "≤ %s× %s" % (("%.1f" % v).rstrip("0").rstrip("."), text)) if v else (None, None, "—")

        add("Content update of {:,} files ({}, {:,} changed) from nginx vs the parallel reference for the same work: "
            "`md5sum` of the local files on {} processes (the update's digest threads), then "
            "`curl --parallel --parallel-max 4` of the changed, their syncs on 8 processes and the folder's".format(
                n, size, changed, run.shell.get("update.digest_threads", "as many")),
            ms(upd), ms(par), ratio(upd, par), *aimed("par", "the parallel reference"),
            "script: `tw-bench-update` (whole process, frames back to back, the files aged past the digest cache's "
            "one-minute window), alternating with the references")
        add("… against the serial reference: the same with one `md5sum`", ms(upd), ms(fair), ratio(upd, fair),
            *aimed("serial", "the serial reference"), "script")
        cpu = run.median("update.%d_cpu_ms" % n)
        par_cpu = run.median("update.%d.par_cpu_ms" % n)
        add("… CPU time (user + system, every process of each side) vs the parallel reference's",
            ms(cpu), ms(par_cpu), ratio(cpu, par_cpu), *aimed("cpu", "its CPU"), "script: `/usr/bin/time`")
        peak_n = run.median("update.%d_maxrss_kb" % n)
        if n >= 10000 and peak_n and base_peak:
            per_file = (peak_n - base_peak) / (n - 100)
            kind, aim, text = aimed("mem_kib", "")
            add("… peak memory per file: (max RSS − the 100-file update's) ÷ the files in between",
                "%.2f KiB (%s peak; 100 files: %s)" % (per_file, mib(peak_n), mib(base_peak)),
                "parallel reference: %s (its largest process)" % mib(run.median("update.%d.par_maxrss_kb" % n)),
                per_file if aim else None, kind, aim, "≤ %.1f KiB a file" % aim if aim else "—",
                "script: `/usr/bin/time -f %M`; the ratio is KiB per file")
        second = run.median("update.%d.second_ms" % n)
        second_min = run.median("update.%d.second_min_ms" % n)
        add("… a second update right after it (a new version text, the same files: the digests come from the cache) "
            "vs its like-for-like minimum: curl fetching the version text and the manifest, then every local file's "
            "size, times and inode read (`find -printf`)",
            ms(second), ms(second_min), ratio(second, second_min), *aimed("second", "the minimum"),
            "script: `tw-bench-update` again on the same folder")
        phase = run.median("update.%d.download_phase_ms" % n)
        fetch = run.median("update.%d.fetch_inprocess_ms" % n)
        add("… its download phase, first request to the end with the final syncs, inside the running update, vs "
            "libcurl fetching the same files inside a running process, 4 at once, synced the same way, first request "
            "to the last sync",
            ms(phase), ms(fetch), ratio(phase, fetch), None, None, "—",
            "script: `tw-bench-update --trace` (\"download file!\" to the final notification) vs `tw-bench-curl files`")
        cur = run.median("update.%d.curl_ms" % n)
        add("… limit: curl alone fetching the {:,} changed files, whole process, no digests, no syncs".format(changed),
            ms(upd), ms(cur), ratio(upd, cur), None, None, "limit, no aim", "script")
    fresh = run.median("update.1000.fresh_ms")
    add("The 1,000-file update of a folder copied just before it (every file changed within the minute: read again "
        "whatever the cache says, and the whole file system synced before the version is recorded, which no "
        "reference does) vs the aged folder's update",
        ms(fresh), ms(run.median("update.1000_ms")) + " (aged)", ratio(fresh, run.median("update.1000_ms")), None, None,
        "not a comparison", "script: `tw-bench-update` on a fresh copy")
    rt = run.median("update.1000.realtime_ms")
    frames = run.median("update.1000.realtime_frames")
    fast = run.median("update.1000_ms")
    add("The 1,000-file update with frames in real time at 60 a second: what a player waits (one response is handed over a frame, and the asset copy's step waits 0.1 s)",
        fmt_time(rt * 1e6 if rt else None) + (" (%.0f frames)" % frames if frames else ""),
        fmt_time(fast * 1e6 if fast else None) + " (frames back to back)",
        rt / fast if rt and fast else None, None, None, "—", "script: `tw-bench-update --fps 60`")

    signed = run.median("update.signed_ms")
    upd = run.median("update.1000_ms")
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
    pics = run.counter("bench_frame", "BM_SamplePictures_SoftwareRenderer", "pictures")
    add("The sample's CPU-side picture pixels (its %s pictures drawn once): GL renderer vs software renderer"
        % ("%.0f" % pics if pics is not None else "content's"),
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

    # Values returned from bindings: time per call, loop included, on both sides.
    get0 = run.counter("bench_lua_call", "BM_LuaBoundGetPosition/before:0", "per_call_ns")
    get1m = run.counter("bench_lua_call", "BM_LuaBoundGetPosition/before:1000000", "per_call_ns")
    grown = run.counter("bench_lua_call", "BM_LuaBoundGetPosition/before:0", "heap_growth_KiB")
    ir_get = run.median("lua_call_ir_BoundGetPosition")
    add("A bound call returning a Point, `node:getPosition()`, vs a bare Lua C function `f(1500)`: time per call, "
        "loop included",
        fmt_time(get0), fmt_time(bare), ratio(get0, bare), "<=", 3.0, "≤ 3×",
        "`bench_lua_call`; instructions: %s vs %s; Lua heap left after 1,000-call loops, collected: %s" % (
            "%.0f" % ir_get if ir_get else "—", "%.0f" % ir_bare if ir_bare else "—",
            "%.0f KiB" % grown if grown is not None else "—"))
    add("… the same after a million such calls made (and dropped) before it: flat in the calls made before",
        fmt_time(get1m), fmt_time(bare), ratio(get1m, bare), "<=", 3.0, "≤ 3×", "`bench_lua_call`")
    # The other values scripts take every frame, and what any new Lua value costs in this state
    # (a table, a bare userdata): the floor under every call that returns a fresh value.
    new_table = run.counter("bench_lua_call", "BM_LuaNewTable", "per_call_ns")
    new_ud = run.counter("bench_lua_call", "BM_LuaNewUserdata", "per_call_ns")
    for bench, what in (("BM_LuaBoundGetContentSize", "a Size, `node:getContentSize()`"),
                        ("BM_LuaBoundBoundingBox", "a Rect, `node:boundingBox()`"),
                        ("BM_LuaCcp", "a Point made by `ccp(1, 2)`")):
        t = run.counter("bench_lua_call", bench, "per_call_ns")
        add("… %s vs the same bare C function" % what, fmt_time(t), fmt_time(bare), ratio(t, bare), "<=", 3.0,
            "≤ 3×", "`bench_lua_call`")
    add("The floor under any call that returns a new value: `{}` and `newproxy()` in the same state vs the bare C "
        "function (no binding at all)",
        "{}: %s, newproxy(): %s" % (fmt_time(new_table), fmt_time(new_ud)), fmt_time(bare), ratio(new_table, bare),
        how="`bench_lua_call`; the ratio is `{}` over the bare call: a fresh value alone costs that much")
    sprite = run.counter("bench_lua_call", "BM_LuaSpriteCreate", "per_call_ns")
    add("Creating an engine object from Lua, `Sprite:create()` (let go at the frame's end, the drain inside the "
        "time) vs `{}`", fmt_time(sprite), fmt_time(new_table), ratio(sprite, new_table), how="`bench_lua_call`")
    pf = run.counter("bench_lua_call", "BM_LuaPointFieldRead", "per_call_ns")
    tf = run.counter("bench_lua_call", "BM_LuaTableFieldRead", "per_call_ns")
    ir_pf = run.median("lua_call_ir_PointFieldRead")
    ir_tf = run.median("lua_call_ir_TableFieldRead")
    add("A field read of a returned Point, `p.x`, vs the same read of a Lua table `{x = 12, y = 34}`: time per read, "
        "loop included",
        fmt_time(pf), fmt_time(tf), ratio(pf, tf), "<=", 2.0, "≤ 2×",
        "`bench_lua_call`; instructions: %s vs %s" % ("%.0f" % ir_pf if ir_pf else "—", "%.0f" % ir_tf if ir_tf else "—"))

    # Start-up, whole processes: the aims are set on our time, the bare runtime's is beside it.
    lua = run.median("start.lua_ms")
    lua51 = run.median("start.lua51_ms")
    add("Start-up of the script runner: `tarnwick-lua` on an empty script (engine headless, Lua host, the binding, "
        "the chunk, exit) vs `lua5.1 -e ''`, whole processes",
        ms(lua), ms(lua51), ratio(lua, lua51), "<=", 5.0, "≤ 5 ms", "script, alternating; the aim is on our time",
        judged=lua)
    player = run.median("start.player_ms")
    jvm = run.median("start.jvm_ms")
    add("Start-up of the player: `tarnwick-player --fast --frames 1` (its launcher, the JVM, the library, the "
        "sample's scripts, one frame, exit; not the first start, which copies the assets) vs a bare JVM running "
        "an empty `main`, whole processes",
        ms(player), ms(jvm), ratio(player, jvm), "<=", 50.0, "≤ 50 ms", "script, alternating; the aim is on our time",
        judged=player)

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
        "`scripts/bench.sh` (about %s here; `--quick` for one repetition of each program and fewer timed runs) "
        "installs what is missing, builds `%s` in Release, generates its files in a temporary folder (a 256 MiB "
        "file, 2,000 small files, content repositories of 100, 1,000, 10,000 and 100,000 files), starts Debian's "
        "nginx on 127.0.0.1 with free ports, runs every `bench/bench_*` program (JSON into the results folder) and "
        "the timed references, then rewrites this part of the page. Nothing leaves 127.0.0.1 and the temporary "
        "folder is removed at the end (`--keep` keeps it)."
        % (info.get("duration", "a few minutes"), info.get("build", "build-bench")))
    parts.append("")
    parts.append("What every row holds:")
    parts.append("")
    parts.append("- Both sides of a row do the same work with the same boundaries and durability: a body in memory "
                 "against a body in memory, a synced file against a synced file, a count inside a running process "
                 "against a count inside a running process, a whole process against a whole process. Rows marked "
                 "*limit* are bounds the work cannot beat (curl keeping nothing, or skipping digests and syncs), not "
                 "aims; rows marked *not like for like* are kept for comparison with earlier pages.")
    parts.append("- Bodies and files are checked outside the time on both sides: a body in memory is digested by "
                 "its driver after its time is taken and that check's time (printed by the driver) is taken off its "
                 "whole-process figure; files are compared with `cmp` after the run.")
    parts.append("- The in-memory reference is `tw-bench-curl memory` (`bench/curl_reference.cpp`): one libcurl GET "
                 "into a buffer of the content length, in one process, with our client's 256 KiB receive buffer (no "
                 "page advice: see the notes below). The in-process reference of the update's download phase is `tw-bench-curl files`: "
                 "libcurl fetching the changed files 4 at once over reused connections, synced as the update syncs "
                 "(every file on eight threads, then the folder).")
    parts.append("- The update's references, both with the same fetch (`curl --parallel --parallel-max 4`) and the "
                 "same syncs as the update (`sync` of the fetched files on 8 processes, then the folder): *serial*, "
                 "one `md5sum` over the local files; *parallel*, `md5sum` on as many processes as the update has "
                 "digest threads (the cores, at most eight). A second update's minimum fetches the version text and "
                 "the manifest and reads every local file's stamp. CPU is user + system time of every process of a "
                 "side; peak memory is the largest process's max RSS (`/usr/bin/time`).")
    parts.append("- The updated folders are copied before the run and left longer than the digest cache's window "
                 "for recent changes (a minute): a device's files are old when it starts. The references read the "
                 "fixture's own stale folder; both sides start from files in the page cache.")
    parts.append("")
    parts.append("- One program: `%s/bin/bench_<name> --benchmark_filter=<regex>`." % info.get("build", "build-bench"))
    parts.append("- The drivers the script times: `tw-bench-download [--in-memory | --streamed [--md5 HEX]] URL OUT` "
                 "(one download, prints its own time and, in memory, its check's), `tw-bench-curl memory URL "
                 "[--md5 HEX]` and `tw-bench-curl files LIST [--parallel N] [--sync]` (the libcurl references), and "
                 "`tw-bench-update --home DIR --server URL [--public-key HEX] [--fps N] [--trace]` (one content "
                 "update, frames stepped back to back, or at N a second in real time; `--public-key` takes only "
                 "the release signed with that key, which `tw-bench-sign KEY WWW SEQUENCE` signs; `--trace` "
                 "prints every step with its time).")
    parts.append("- The update's repositories and the stale client folders: `tools/bench/make_fixtures.py DIR PORT "
                 "--files N --changed M --size BYTES` (100, 1,000 and 10,000 files of ~10 KB with a tenth changed; "
                 "100,000 of ~1 KiB with 1 % changed).")
    parts.append("- Parts of the run: `scripts/bench.sh --only update` (or `programs`, `md5`, `download`, "
                 "`startup`, comma-separated; the page is then left as it is).")
    parts.append("- Times of external programs and drivers are medians of runs that alternate ours and the "
                 "reference: 5 (downloads to a file 3; updates 7, at 10,000 files 5, at 100,000 files 3; in real "
                 "time 3; start-ups 21); with `--quick` 2 (updates at 100,000 files 1, start-ups 5). Benchmark "
                 "programs report the median of 3 repetitions (`bench_http` and `bench_md5`, already long, one).")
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
