#!/usr/bin/python3
"""Renders HTML reports in headless Chromium and checks what a reader sees.

For every end-to-end case (and one generated case of many BY groups) the
poolstats command writes a JSON document and an HTML report of the same run.
The report is opened in a fresh headless Chromium driven over its DevTools
protocol; the page's structure is read back and compared with the JSON:

  - every table of the JSON is there, in order, with its columns and the
    same numbers (a shown number must round the JSON's value to the
    decimals shown, "<.0001" must be below 0.0001, "." must be null),
    each written as the listing of the same run writes it;
  - each estimates table has a forest plot with one mark per estimate
    (a subpath of its marks' path), a logit model's also one of odds ratios,
    each variance table a missing-information panel with one bar per
    fraction of missing information, each F test table its summary line;
  - no console message of level error, no uncaught exception, no request
    other than the report itself, no script; every picture has a title and
    a description, every header cell a scope, every in-page link a target;
  - printed, each BY group (but a step's first), each TEST and each step
    but the first starts a page;
  - a screenshot of the first screen is not blank;
  - HTML Tidy finds nothing to warn about in the file.

The browser is KAV_BROWSER, else chromium-headless-shell or chromium on PATH.

usage: check_reports.py POOLSTATS CASES_DIR WORK_DIR
"""
import base64
import json
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import websocket

HIDDEN_COLUMNS = {"NImpute"}  # in the JSON, kept out of the shown tables as in the listing
PLOTTED = {"ParameterEstimates": ("pt", "Estimate"), "TestParameterEstimates": ("pt", "Estimate"),
           "VarianceInfo": ("fm", "FracMiss"), "TestVarianceInfo": ("fm", "FracMiss")}
F_TESTS = {"MultStat", "TestMultStat"}

# What the page holds, read inside the browser.
EXTRACT = r"""
(() => {
  const text = e => e ? e.textContent.trim() : null;
  const plotOf = t => {
    const f = t.previousElementSibling;
    if (!f || f.tagName !== 'FIGURE') return null;
    const svg = f.querySelector('svg');
    const subpaths = selector => [...svg.querySelectorAll(selector)]
        .map(p => (p.getAttribute('d').match(/M/g) || []).length).reduce((a, b) => a + b, 0);
    return {pt: subpaths('path.pt:not(.in)'), fm: subpaths('path.fm')};
  };
  // Marks of the odds-ratio plot among the figures before a table, or null.
  const oddsOf = t => {
    for (let f = t.previousElementSibling; f && f.tagName === 'FIGURE'; f = f.previousElementSibling) {
      const svg = f.querySelector('svg');
      if (!text(svg.querySelector('title')).startsWith('Forest plot of odds ratios')) continue;
      return [...svg.querySelectorAll('path.pt:not(.in)')]
          .map(p => (p.getAttribute('d').match(/M/g) || []).length).reduce((a, b) => a + b, 0);
    }
    return null;
  };
  const ftestOf = t => {
    const p = t.previousElementSibling;
    return p && p.classList.contains('ftest') ? text(p) : null;
  };
  const steps = [...document.querySelectorAll('section.step')].map(st => ({
    tables: [...st.querySelectorAll('table[data-t]')].map(t => ({
      name: t.dataset.t,
      caption: text(t.caption),
      columns: t.dataset.c.split(' '),
      headers: [...t.tHead.rows[t.tHead.rows.length - 1].cells].map(text),
      spans: [...t.tHead.querySelectorAll('th.sp')].map(text),
      rows: [...t.tBodies[0].rows].map(r => [...r.cells].map(text)),
      by: t.closest('section.by') ? text(t.closest('section.by').querySelector('h3')) : null,
      test: t.closest('section.test') ? text(t.closest('section.test').querySelector('h4')) : null,
      plot: plotOf(t),
      odds: oddsOf(t),
      ftest: ftestOf(t),
    })),
    messages: [...st.querySelectorAll('ul.msgs > li')].map(li => ({
      text: text(li), link: li.querySelector('a') ? li.querySelector('a').getAttribute('href') : null})),
    summaryFirst: !!st.querySelector('section.sum') &&
        (!st.querySelector('section.by') ||
         !!(st.querySelector('section.sum').compareDocumentPosition(st.querySelector('section.by')) & 4)),
    across: [...st.querySelectorAll('section.sum svg')].map(svg => ({
      title: text(svg.querySelector('title')),
      intervals: [...svg.querySelectorAll('path.ci')].map(p => (p.getAttribute('d').match(/M/g) || []).length)
          .reduce((a, b) => a + b, 0),
      dots: [...svg.querySelectorAll('path.dot')].map(p => (p.getAttribute('d').match(/h0/g) || []).length)
          .reduce((a, b) => a + b, 0)})),
    index: [...st.querySelectorAll('ol.idx > li > a')].map(a => a.getAttribute('href')),
  }));
  // The sections the print stylesheet starts on a page of their own.
  const pageStarts = document.querySelectorAll(
      'section.step ~ section.step, section.step section.by ~ section.by, section.test').length;
  const ids = new Set([...document.querySelectorAll('[id]')].map(e => e.id));
  return {
    steps,
    untitledSvgs: [...document.querySelectorAll('svg')].filter(
        s => !s.querySelector(':scope > title') || !s.querySelector(':scope > desc')).length,
    unscopedHeaders: [...document.querySelectorAll('th')].filter(th => !th.getAttribute('scope')).length,
    brokenLinks: [...document.querySelectorAll('a[href^="#"]')].filter(a => !ids.has(a.getAttribute('href').slice(1)))
        .map(a => a.getAttribute('href')),
    scripts: document.scripts.length,
    pageStarts,
    doctype: document.doctype ? document.doctype.name : null,
  };
})()
"""


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, where, what):
        if not ok:
            self.items.append(f"{where}: {what}")
        return ok


def find_browser():
    named = os.environ.get("KAV_BROWSER")
    if named:
        return named
    for name in ("chromium-headless-shell", "chromium"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("no headless browser: install Debian's chromium-headless-shell (scripts/install-deps.sh) "
             "or name one in KAV_BROWSER")


class Browser:
    """One headless Chromium with a fresh profile, driven over DevTools."""

    def __init__(self, path, profile):
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--hide-scrollbars", f"--user-data-dir={profile}",
                 "--remote-debugging-port=0", "about:blank"]
        if os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")
        self.process = subprocess.Popen([path] + flags, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not (os.path.exists(port_file) and len(open(port_file).read().split()) >= 2):
            if self.process.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"{path} did not open its DevTools port")
            time.sleep(0.05)
        port, target = open(port_file).read().split()[:2]
        self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}{target}", timeout=60, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_for(self, method, session):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for e in self.events:
                if e.get("method") == method and e.get("sessionId") == session:
                    return
            self.events.append(json.loads(self.socket.recv()))
        raise RuntimeError(f"no {method} within 60 s")

    def open(self, url):
        """Loads url in a new page; returns what the page holds, its problems, a screenshot and
        the number of pages it prints on."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.events = []
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(f"{domain}.enable", session)
        self.call("Emulation.setDeviceMetricsOverride", session, width=1280, height=1000, deviceScaleFactor=1,
                  mobile=False)
        self.call("Page.navigate", session, url=url)
        self.wait_for("Page.loadEventFired", session)
        page = self.call("Runtime.evaluate", session, expression=EXTRACT, returnByValue=True)
        if "exceptionDetails" in page:
            raise RuntimeError(f"reading the page failed: {page['exceptionDetails']}")
        shot = base64.b64decode(self.call("Page.captureScreenshot", session, format="png", clip={
            "x": 0, "y": 0, "width": 1280, "height": 1000, "scale": 0.25})["data"])
        pdf = base64.b64decode(self.call("Page.printToPDF", session)["data"])
        pages = max(int(n) for n in re.findall(rb"/Count (\d+)", pdf))
        self.call("Target.closeTarget", targetId=target)
        problems = []
        for e in self.events:
            method, params = e.get("method"), e.get("params", {})
            if method == "Network.requestWillBeSent" and params["request"]["url"] != url:
                problems.append(f"request for {params['request']['url']}")
            elif method == "Runtime.exceptionThrown":
                problems.append(f"exception {params['exceptionDetails'].get('text')}")
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                problems.append(f"console {params['type']}")
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                problems.append(f"console error: {params['entry']['text']}")
        return dict(page["result"]["value"], printedPages=pages), problems, shot

    def close(self):
        self.socket.close()
        self.process.terminate()
        self.process.wait(timeout=30)


def png_pixels(data):
    """(width, height, rows of RGB(A) bytes) of an 8-bit, non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6), "unexpected PNG layout"
    bpp = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows, bpp


def check_screenshot(shot, where, failures):
    width, height, rows, bpp = png_pixels(shot)
    background = rows[0][:3]
    inked, colours = 0, set()
    for row in rows:
        for x in range(0, width * bpp, bpp):
            pixel = row[x:x + 3]
            colours.add(pixel)
            inked += pixel != background
    share = inked / (width * height)
    failures.check(share > 0.01 and len(colours) > 8, where, f"screenshot looks blank ({share:.2%} inked)")


def number_matches(shown, value):
    """Whether a shown cell is value rounded to the digits it shows."""
    if value is None:
        return shown == "."
    if shown.startswith("<"):
        return value < float(shown[1:])
    try:
        number = float(shown)
    except ValueError:
        return False
    mantissa, _, exponent = shown.upper().partition("E")
    decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
    half_unit = 0.5 * 10.0 ** (int(exponent or 0) - decimals)
    return abs(number - value) <= half_unit * (1 + 1e-9) + 1e-12 * abs(value)


def by_text(by):
    def value(v):
        return str(int(v)) if isinstance(v, float) and v.is_integer() else str(v)
    return [f"{k}={value(v)}" for k, v in by.items()]


def check_table(jt, ht, where, failures, logit, listed):
    f = failures
    f.check(ht["caption"] == jt["label"], where, f"caption {ht['caption']!r}, not {jt['label']!r}")
    names = [c["name"] for c in jt["columns"]]
    shown_columns = [i for i, c in enumerate(jt["columns"]) if c["name"] not in HIDDEN_COLUMNS]
    if not f.check([names[i] for i in shown_columns] == ht["columns"], where, f"columns {ht['columns']} for {names}"):
        return
    f.check(len(ht["headers"]) == len(ht["columns"]) and all(ht["headers"]), where,
            f"headers {ht['headers']} over {len(ht['columns'])} columns")
    if not f.check(len(ht["rows"]) == len(jt["rows"]), where, f"{len(ht['rows'])} rows, not {len(jt['rows'])}"):
        return
    for r, (jrow, hrow) in enumerate(zip(jt["rows"], ht["rows"])):
        for i, shown in zip(shown_columns, hrow):
            name, value, numeric = names[i], jrow[i], jt["columns"][i]["type"] == "numeric"
            ok = number_matches(shown, value) if numeric else shown == (value or "").strip()
            f.check(ok, f"{where} row {r + 1} {name}", f"shows {shown!r} for {value!r}")
            f.check(not numeric or shown in listed, f"{where} row {r + 1} {name}",
                    f"shows {shown!r}, which the listing does not")
    if jt["by"]:
        f.check(ht["by"] is not None and all(b in ht["by"] for b in by_text(jt["by"])), where,
                f"in BY section {ht['by']!r}, not {jt['by']}")
    if jt["group"] is not None:
        f.check(ht["test"] is not None and ht["test"].endswith(jt["group"]), where,
                f"in TEST section {ht['test']!r}, not {jt['group']!r}")
    if jt["name"] in ("ParameterEstimates", "TestParameterEstimates"):
        level = jt["columns"][names.index("LCLMean")]["label"].partition(": ")[0]  # "95% Confidence Limits"
        f.check(level in ht["spans"], where, f"no {level!r} over the limits, but {ht['spans']}")
    if jt["name"] in PLOTTED:
        mark, column = PLOTTED[jt["name"]]
        expected = sum(row[names.index(column)] is not None for row in jt["rows"])
        f.check(ht["plot"] is not None and ht["plot"][mark] == expected, where,
                f"picture has {ht['plot'] and ht['plot'][mark]} marks, not one for each of {expected} parameters")
    if jt["name"] == "ParameterEstimates":
        # A logit model's estimates are also shown as odds ratios, intercepts left out.
        ratios = sum(row[names.index("Estimate")] is not None and row[names.index("Parm")] != "Intercept"
                     for row in jt["rows"])
        expected = ratios if logit and ratios else None
        f.check(ht["odds"] == expected, where, f"odds-ratio plot has {ht['odds']} marks, not {expected}")
    if jt["name"] in F_TESTS:
        f.check(ht["ftest"] is not None and ht["ftest"].startswith("F test"), where, "no F test summary line")


def check_report(page, document, listing, where, failures, logit=False):
    f = failures
    f.check(page["printedPages"] > page["pageStarts"], where,
            f"prints on {page['printedPages']} pages, not one more than {page['pageStarts']} page breaks")
    f.check(page["doctype"] == "html", where, "no HTML5 doctype")
    f.check(page["scripts"] == 0, where, "the page has scripts")
    f.check(page["untitledSvgs"] == 0, where, f"{page['untitledSvgs']} pictures without title and description")
    f.check(page["unscopedHeaders"] == 0, where, f"{page['unscopedHeaders']} header cells without scope")
    f.check(not page["brokenLinks"], where, f"links without a target: {page['brokenLinks'][:5]}")
    if not f.check(len(page["steps"]) == len(document["steps"]), where,
                   f"{len(page['steps'])} steps, not {len(document['steps'])}"):
        return
    for s, (jstep, hstep) in enumerate(zip(document["steps"], page["steps"])):
        at = f"{where} step {s + 1}"
        f.check([t["name"] for t in hstep["tables"]] == [t["name"] for t in jstep["tables"]], at,
                f"tables {[t['name'] for t in hstep['tables']]}")
        for t, (jt, ht) in enumerate(zip(jstep["tables"], hstep["tables"])):
            check_table(jt, ht, f"{at} table {t + 1} ({jt['name']})", failures, logit, listing)
        f.check(len(hstep["messages"]) == len(jstep["messages"]), at, "messages missing")
        # A warning or error of a group that has tables links to them.
        shown_groups = {" ".join(by_text(t["by"])) for t in jstep["tables"] if t["by"]}
        for jm, hm in zip(jstep["messages"], hstep["messages"]):
            f.check(hm["text"].startswith(jm["severity"]), at, f"message {hm['text']!r}")
            group = jm["text"].rpartition(" BY group: ")[2].rstrip(".") if " BY group: " in jm["text"] else None
            if jm["severity"] != "NOTE" and group in shown_groups:
                f.check(hm["link"] is not None, at, f"message not linked to its group: {jm['text']!r}")


def run_case(poolstats, work, program, out, name, options=()):
    """Runs a program; returns its JSON document, the path of its report and the words of its listing."""
    json_path, html_path, listing_path = (os.path.join(out, name + suffix) for suffix in (".json", ".html", ".lst"))
    subprocess.run([poolstats, *options, "--listing", listing_path, "--work", ".", "--json", json_path,
                    "--html", html_path, "--log", os.path.join(out, name + ".log"), program], cwd=work, check=False)
    with open(json_path) as f, open(listing_path) as listing:
        return json.load(f), html_path, set(listing.read().split())


def write_many_groups(folder, groups=60, imputations=5):
    """Estimates of three parameters in many BY groups; in some groups c varies so
    little within imputations that EDF= warns for that group."""
    rng = random.Random(17)
    with open(os.path.join(folder, "many.csv"), "w") as f:
        f.write("g,_Imputation_,a,b,c,sa,sb,sc\n")
        for g in range(1, groups + 1):
            for m in range(1, imputations + 1):
                tiny = g % 25 == 7
                est = [rng.gauss(40, 0.2), rng.gauss(0.3 * g / groups, 0.3), rng.gauss(25, 1.5 if tiny else 0.1)]
                se = [abs(rng.gauss(1.0, 0.05)), abs(rng.gauss(0.5, 0.05)), 1e-6 if tiny else abs(rng.gauss(1.0, 0.05))]
                f.write(",".join([str(g), str(m)] + [f"{v:.10g}" for v in est + se]) + "\n")
    # Texts that HTML would read as markup, shown as written.
    shutil.copy(os.path.join(folder, "many.csv"), os.path.join(folder, "a<b>&'c\".csv"))
    with open(os.path.join(folder, "many.kav"), "w") as f:
        f.write("proc poolstats data=many edf=20;\n  by g;\n  modeleffects a b c;\n  stderr sa sb sc;\nrun;\n"
                "proc poolstats data=absent;\n  modeleffects a;\n  stderr sa;\nrun;\n"
                "proc poolstats data='a<b>&''c\".csv' alpha=0.1;\n  modeleffects a;\n  stderr sa;\nrun;\n")


def check_many_groups(page, document, failures):
    step = page["steps"][0]
    groups = len({json.dumps(t["by"]) for t in document["steps"][0]["tables"]})
    failures.check(step["summaryFirst"], "many groups", "the pictures across groups do not come first")
    failures.check(len(step["index"]) == groups, "many groups", f"index of {len(step['index'])} groups, not {groups}")
    across = [a for a in step["across"] if a["title"].startswith("Estimates of")]
    failures.check(len(across) == 3, "many groups", f"{len(across)} pictures of estimates across groups, not 3")
    for a in across:
        failures.check(a["intervals"] == groups and a["dots"] == groups, "many groups",
                       f"{a['title']}: {a['intervals']} intervals and {a['dots']} dots for {groups} groups")
    linked = [m for m in step["messages"] if m["link"]]
    failures.check(len(linked) >= 2, "many groups", "no warning linked to its BY group")
    failures.check(any(m["text"].startswith("ERROR") for m in page["steps"][1]["messages"]), "many groups",
                   "the failed step's error is not shown")


def check_tidy(path, where, failures):
    """HTML Tidy's warnings on the file; an empty legend key is meant to be empty."""
    tidy = shutil.which("tidy")
    if not failures.check(tidy is not None, where, "no HTML Tidy to validate with: install Debian's tidy"):
        return
    result = subprocess.run([tidy, "-q", "-e", "--drop-empty-elements", "no", path], capture_output=True, text=True)
    failures.check(result.returncode == 0, where, f"tidy: {result.stderr.strip()[:800]}")


def check_file(browser, report, document, listing, where, failures, logit=False):
    """Everything a reader meets in one report; returns what the page holds."""
    page, problems, shot = browser.open("file://" + os.path.abspath(report))
    for p in problems:
        failures.check(False, where, p)
    check_report(page, document, listing, where, failures, logit)
    check_screenshot(shot, where, failures)
    check_tidy(report, where, failures)
    return page


def main():
    poolstats, cases, work = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(work, exist_ok=True)
    failures = Failures()
    profile = tempfile.mkdtemp(prefix="kav_browser_")
    browser = Browser(find_browser(), profile)
    try:
        for name in sorted(os.listdir(cases)):
            folder = os.path.join(cases, name)
            if not os.path.exists(os.path.join(folder, "program.kav")):
                continue
            document, report, listing = run_case(poolstats, folder, "program.kav", work, name)
            with open(os.path.join(folder, "program.kav")) as program:
                logit = "link=" in program.read().lower()
            check_file(browser, report, document, listing, name, failures, logit)
        generated = tempfile.mkdtemp(prefix="kav_many_")
        write_many_groups(generated)
        document, report, listing = run_case(poolstats, generated, "many.kav", work, "many_groups")
        # Worker processes sharing the groups write the same report.
        _, shared, _ = run_case(poolstats, generated, "many.kav", work, "many_groups_jobs", ["--jobs", "3"])
        failures.check(open(report, "rb").read() == open(shared, "rb").read(), "many groups",
                       "--jobs 3 writes another report than a serial run")
        page = check_file(browser, report, document, listing, "many groups", failures)
        check_many_groups(page, document, failures)
        shutil.rmtree(generated)
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
    for item in failures.items:
        print("FAIL", item)
    print(f"{len(failures.items)} failures")
    return 1 if failures.items else 0


if __name__ == "__main__":
    sys.exit(main())
