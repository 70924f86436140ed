#!/usr/bin/python3
"""The page of `skelvanto summarize --html`, opened in Chromium.

A batch of eight generated videos, two of them made to go wrong (a robot that drops out of the
picture for a third of the video, and one whose crop it crosses), is tracked with `skelvanto
batch` and summarized; the table and the page must point at exactly those two. In headless
Chromium every card's picture must have loaded, and a click on a column header must sort the
table by it (numbers as numbers), a second click reverse it. A screenshot of the page is saved.

    browser_report_test.py SKELVANTO SKELVANTO_SYNTH [SCREENSHOT.png]

The screenshot goes to SCREENSHOT.png, else to $SKELVANTO_REPORT_SCREENSHOT, else nowhere.
Exit code 77 (skipped) only when not root and Chromium, its driver or Selenium is missing.
"""

import csv
import os
import subprocess
import sys
import tempfile

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Name, generator options, crop. The good robots differ in speed by factors of two, so that
# their mean speeds (in μm/s at the default 0.48 μm per pixel) have one and two digits before
# the point and sort differently as numbers and as text.
GOOD = [(f"good{i}", ["--speed", str(speed), "--seed", str(10 + i)], None)
        for i, speed in enumerate([4, 8, 16, 32, 48, 64])]
LOST = ("lost", ["--speed", "16", "--seed", "3", "--vanish", "1", "--vanish-frames", "24"], None)
EDGE = ("edge", ["--speed", "40", "--seed", "4"], "crossed")
FRAMES = 60


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def browser_or_skip():
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if not missing:
        return
    if os.geteuid() == 0:
        fail("missing: " + ", ".join(missing))
    print("skipped: missing " + ", ".join(missing))
    sys.exit(SKIP)


def run(args, expect=(0,)):
    done = subprocess.run(args, capture_output=True, text=True)
    check(done.returncode in expect,
          f"{' '.join(args)} exited {done.returncode}\n{done.stdout}\n{done.stderr}")
    return done


def truth_x_at(truth_csv, frame):
    with open(truth_csv, newline="") as f:
        for row in csv.DictReader(f):
            if int(row["frame"]) == frame:
                return float(row["x"])
    fail(f"no frame {frame} in {truth_csv}")


def make_batch(skelvanto, synth, work):
    videos = os.path.join(work, "videos")
    os.makedirs(videos)
    rows = []
    for name, options, crop in GOOD + [LOST, EDGE]:
        video = os.path.join(videos, name + ".avi")
        run([synth, "--robots", "1", "--frames", str(FRAMES), "--size", "320x240", "--radius",
             "10", *options, video])
        cell = ""
        if crop:
            # The crop ends where the robot is halfway through the video: it crosses the
            # crop's border there, cut by it.
            x = int(round(truth_x_at(os.path.join(videos, name + "_truth.csv"), FRAMES // 2)))
            cell = f"[0, 0, {x}, 240]"
        rows.append((name + ".avi", cell))
    manifest = os.path.join(videos, "manifest.csv")
    with open(manifest, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["video", "regions.crop"])
        writer.writerows(rows)
    results = os.path.join(work, "results")
    run([skelvanto, "batch", manifest, "--out", results, "--jobs", "2", "--no-video",
         "--keep-going"])
    return results


def warned_videos_in_table(table):
    with open(table, newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    check(header[-1] == "warnings", f"warnings is not the last column: {header}")
    check(len(rows) == 1 + len(GOOD) + 2, f"{len(rows) - 1} rows in the table")
    video = header.index("video")
    return {os.path.basename(r[video]) for r in rows[1:] if r[-1]}


def check_page(page, screenshot):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1500,2200"):
        options.add_argument(argument)
    # Selenium starts the driver as its own child process and stops that process on quit().
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    try:
        driver.get("file://" + page)
        cards = driver.find_elements(By.CSS_SELECTOR, "section.card")
        check(len(cards) == len(GOOD) + 2, f"{len(cards)} cards")
        warned = [c.find_element(By.TAG_NAME, "h2").text
                  for c in cards if "warned" in c.get_attribute("class").split()]
        check(sorted(warned) == ["edge.avi", "lost.avi"], f"cards with warnings: {warned}")
        firsts = [c.find_element(By.TAG_NAME, "h2").text for c in cards[:2]]
        check(sorted(firsts) == ["edge.avi", "lost.avi"], f"first cards: {firsts}")

        pictures = driver.execute_script(
            "return Array.from(document.querySelectorAll('section.card')).map(function (card) {"
            "  var img = card.querySelector('img');"
            "  return img ? img.complete && img.naturalWidth > 0 : null; });")
        check(all(p is True for p in pictures),
              f"cards whose picture is missing (null) or did not load (false): {pictures}")

        def column(name):
            headers = [th.text.strip(" ▲▼") for th in
                       driver.find_elements(By.CSS_SELECTOR, "#runs thead th")]
            i = headers.index(name)
            return [row.find_elements(By.TAG_NAME, "td")[i].text for row in
                    driver.find_elements(By.CSS_SELECTOR, "#runs tbody tr")], i

        def click(name):
            _, i = column(name)
            driver.find_elements(By.CSS_SELECTOR, "#runs thead th")[i].click()

        before, _ = column("mean_speed_um_s")
        speeds = [float(v) for v in before]
        check(len(set(speeds)) == len(speeds), f"mean speeds not all different: {speeds}")
        check(sorted(before) != sorted(before, key=float),
              f"mean speeds sort alike as text and as numbers: {before}")
        check(before != sorted(before, key=float), f"the table starts sorted: {before}")
        click("mean_speed_um_s")
        ascending, _ = column("mean_speed_um_s")
        check(ascending == sorted(before, key=float), f"after one click: {ascending}")
        click("mean_speed_um_s")
        descending, _ = column("mean_speed_um_s")
        check(descending == sorted(before, key=float, reverse=True),
              f"after two clicks: {descending}")
        # The rows move whole: each video keeps its own speed.
        videos, _ = column("video")
        check(len(set(zip(videos, descending))) == len(videos), "rows were not moved whole")

        if screenshot:
            driver.execute_script("window.scrollTo(0, 0);")
            check(driver.save_screenshot(screenshot), f"no screenshot written to {screenshot}")
    finally:
        driver.quit()


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    skelvanto, synth = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else os.environ.get(
        "SKELVANTO_REPORT_SCREENSHOT")
    browser_or_skip()
    with tempfile.TemporaryDirectory() as work:
        results = make_batch(skelvanto, synth, work)
        table = os.path.join(work, "table.csv")
        page = os.path.join(work, "report.html")
        done = run([skelvanto, "summarize", results, "-o", table, "--html", page,
                    "--fail-on-warning"], expect=(5,))
        warned = warned_videos_in_table(table)
        check(warned == {"edge.avi", "lost.avi"},
              f"videos with warnings: {sorted(warned)}\n{open(table).read()}\n{done.stderr}")
        check_page(page, screenshot)
    print("ok")


if __name__ == "__main__":
    main()
