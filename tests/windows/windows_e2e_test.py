"""Tessaly.exe end to end under wine, on an X display of its own, driven as a user drives it.

    windows_e2e_test.py TESSALY_EXE PREFIX LOCALES FTP_SERVER_SCRIPT

A fresh program folder holds only Tessaly.exe. Its first start opens the settings window and
the target list window, with the main window hidden; the settings are typed into 設定 and saved
with Yes (the password lands in ftp.txt in its protected form, never in the clear); a folder
with a Japanese name is dropped onto ターゲットリスト from the X side (XDND, as a file manager
drops it) and saved; a click on "↑ 圧縮・ＵＬ" sends the archive to a pyftpdlib server on
127.0.0.1, where lhasa reads it; a second start's "↓ ＤＬ・解凍", answered Yes, fetches it back,
renews the marker and unpacks it beside the archive.

PREFIX is the wine prefix the test keeps for itself (made on first use, its Japanese UI fonts
mapped to VL Gothic); LOCALES holds the private ja_JP.UTF-8 locale (code page 932). Everything
the test starts (Xvfb, the prefix's wine programs, the FTP server) is ended before it returns.
"""
import base64
import fcntl
import os
import random
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdnd_drop  # noqa: E402

WINDOW_WAIT = 60.0  # seconds for a window to come or go, with the machine under load
RUN_WAIT = 240.0  # seconds for a run to end the program
PROTECTED_PREFIX = b"tessaly-protected:1:"
# The Japanese fonts the windows ask for, and wine's stand-in for each (fonts-vlgothic).
FONT_MAP = {
    "MS UI Gothic": "VL PGothic",
    "ＭＳ Ｐゴシック": "VL PGothic",
    "MS PGothic": "VL PGothic",
    "ＭＳ ゴシック": "VL Gothic",
    "MS Gothic": "VL Gothic",
}
REGISTRY_MARK = ".tessaly-e2e-registry-1"  # bump when the registry settings change


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Session:
    def __init__(self, exe, prefix, locales, server_script):
        self.exe, self.prefix, self.locales, self.server_script = exe, prefix, locales, server_script
        self.work = tempfile.mkdtemp(prefix="tessaly-win-e2e-")
        self.procs = []  # (name, Popen) of what this test started, ended at the end
        self.display = None
        self.files = None  # the test's folder on the prefix's drive C:

    # Environments. Every tool gets the UTF-8 locale; wine's programs the Japanese one.
    def tool_env(self):
        env = dict(os.environ, LC_ALL="C.UTF-8")
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def wine_env(self):
        env = self.tool_env()
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", LOCPATH=self.locales, LC_ALL="ja_JP.UTF-8")
        return env

    def log(self, name):
        return open(os.path.join(self.work, name + ".log"), "ab")

    def start(self, name, argv, env, **kwargs):
        with self.log(name) as out:
            proc = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT, **kwargs)
        self.procs.append((name, proc))
        return proc

    def run(self, name, argv, env, timeout=120):
        with self.log(name) as out:
            return subprocess.run(argv, env=env, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode

    # The X display: a number picked at random and tried, until one is free.
    def start_xvfb(self):
        for _ in range(30):
            number = 90 + random.randrange(400)
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            proc = self.start("xvfb", ["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              self.tool_env())
            self.display = ":%d" % number
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and proc.poll() is None:
                if subprocess.run(["xdotool", "getdisplaygeometry"], env=self.tool_env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                    # Ours, not one that another run started on the same number meanwhile.
                    try:
                        with open("/tmp/.X%d-lock" % number) as f:
                            if int(f.read().strip()) == proc.pid:
                                return
                    except (OSError, ValueError):
                        pass
                    break
                time.sleep(0.1)
            proc.kill()
            proc.wait()
            self.display = None
        raise Failure("no free X display for Xvfb")

    # The prefix: made once, with the Japanese UI fonts mapped to the installed CJK font.
    def prepare_prefix(self):
        env = self.wine_env()
        env.pop("DISPLAY")  # made without a display: nothing of it needs one
        self.run("wineserver", ["wineserver", "-k"], env)  # a server a killed run left behind
        if not os.path.exists(os.path.join(self.prefix, ".tessaly-e2e")):
            shutil.rmtree(self.prefix, ignore_errors=True)
            os.makedirs(self.prefix)
            boot = dict(env, WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono, no Gecko
            check(self.run("wineboot", ["wineboot", "-i"], boot, timeout=600) == 0, "wineboot failed")
            self.run("wineserver", ["wineserver", "-w"], env, timeout=600)
            open(os.path.join(self.prefix, ".tessaly-e2e"), "w").close()
        if not os.path.exists(os.path.join(self.prefix, REGISTRY_MARK)):
            lines = ["Windows Registry Editor Version 5.00", "",
                     r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]"]
            lines += ['"%s"="%s"' % (name, font) for name, font in FONT_MAP.items()]
            lines += ["", r"[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]"]
            lines += ['"%s"="%s"' % (name, font) for name, font in FONT_MAP.items()]
            # A crash ends the program with its backtrace in the log, instead of a dialog.
            lines += ["", r"[HKEY_CURRENT_USER\Software\Wine\WineDbg]", '"ShowCrashDialog"=dword:00000000']
            reg = os.path.join(self.work, "fonts.reg")
            with open(reg, "wb") as f:  # regedit reads non-ASCII names from UTF-16 only
                f.write("\r\n".join(lines + [""]).encode("utf-16"))
            check(self.run("regedit", ["wine", "regedit", "/S", reg], env) == 0, "the font mapping was refused")
            self.run("wineserver", ["wineserver", "-w"], env, timeout=300)
            open(os.path.join(self.prefix, REGISTRY_MARK), "w").close()

    def stop(self):
        self.run("wineserver", ["wineserver", "-k"], self.wine_env(), timeout=60)  # the prefix's wine programs
        for _, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    # Windows, found by their exact title among the shown ones.
    def windows(self, title):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                             env=self.tool_env(), capture_output=True, text=True).stdout
        return [line for line in out.split() if line]

    def wait_window(self, title, other_than=(), timeout=WINDOW_WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [w for w in self.windows(title) if w not in other_than]
            if found:
                return found[0]
            time.sleep(0.1)
        raise Failure("no window titled %s appeared" % title)

    def wait_gone(self, window, timeout=WINDOW_WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["xwininfo", "-id", window], env=self.tool_env(), capture_output=True, text=True)
            if out.returncode != 0 or "IsViewable" not in out.stdout:
                return True
            time.sleep(0.1)
        return False

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.tool_env(), check=True, stdout=subprocess.DEVNULL)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def answer_yes(self, box):
        """Answers the message box `box` with Return (Yes is its default) until it has gone."""
        deadline = time.monotonic() + WINDOW_WAIT
        while time.monotonic() < deadline:
            subprocess.run(["xdotool", "windowfocus", box], env=self.tool_env(), stderr=subprocess.DEVNULL)
            self.xdotool("key", "Return")
            if self.wait_gone(box, timeout=5):
                return
        raise Failure("the message box did not take the answer")

    def start_program(self, folder):
        # Started from elsewhere: the program finds its folder by its own path, not the current one.
        return self.start("tessaly", ["wine", os.path.join(folder, "Tessaly.exe")], self.wine_env(), cwd=self.work)

    def wait_exit(self, proc, what, main):
        """Waits for the run to end the program; a message box on the way is a failure."""
        deadline = time.monotonic() + RUN_WAIT
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                with open(os.path.join(self.work, "tessaly.log"), "rb") as f:
                    log = f.read()
                check(b"Unhandled" not in log, "%s crashed: %s" % (what, log[-3000:].decode("utf-8", "replace")))
                check(proc.returncode == 0, "%s ended the program with exit code %d" % (what, proc.returncode))
                return
            if [w for w in self.windows("Tessaly") if w != main]:
                time.sleep(0.5)  # drawn, for the picture
                if proc.poll() is None:
                    raise Failure("%s showed a message box (see failure.png)" % what)
            time.sleep(0.2)
        raise Failure("%s did not end the program" % what)

    def screenshot(self, name):
        if shutil.which("import") and self.display:
            subprocess.run(["import", "-window", "root", os.path.join(self.work, name + ".png")],
                           env=self.tool_env(), stderr=subprocess.DEVNULL)


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().split(b"\r\n")


def winpath(path, drive_c):
    """The Windows path of a Linux path below the prefix's drive_c, as typed into the settings."""
    return "C:\\" + os.path.relpath(path, drive_c).replace("/", "\\")


def extract_with_lhasa(archive, into, env):
    """Tests and unpacks `archive` with lhasa; returns {name in UTF-8: content} of its files."""
    tested = subprocess.run(["lhasa", "t", archive], env=env, capture_output=True)
    check(tested.returncode == 0, "lhasa t refuses the archive: %r" % tested.stdout)
    os.makedirs(into)
    unpacked = subprocess.run(["lhasa", "xq", archive], env=env, cwd=into, capture_output=True)
    check(unpacked.returncode == 0, "lhasa x refuses the archive: %r" % unpacked.stderr)
    members = {}
    for root, _, files in os.walk(into.encode()):
        for name in files:
            full = os.path.join(root, name)
            relative = os.path.relpath(full, into.encode())
            # The names are stored in the ANSI code page (932): decoded here to compare.
            with open(full, "rb") as f:
                members[relative.decode("cp932")] = f.read()
    return members


def scenario(s):
    s.start_xvfb()
    s.prepare_prefix()

    # The program and its data on drive C:, where a user's files are: the archive keeps each
    # file's path below the base folder C:\.
    drive_c = os.path.join(s.prefix, "drive_c")
    s.files = tempfile.mkdtemp(prefix="tessaly-e2e-", dir=drive_c)
    program = os.path.join(s.files, "program")
    os.makedirs(program)
    shutil.copy(s.exe, program)

    # The data: a folder with a Japanese name ("表" ends in the byte of "\" in code page 932),
    # two files changed after the marker and one from before it.
    data = os.path.join(s.files, "data")
    target = os.path.join(data, "表計算ノート")
    os.makedirs(os.path.join(target, "ソフト"))
    files = {"メモ.txt": b"memo\r\n", os.path.join("ソフト", "予定表.txt"): "予定".encode("cp932")}
    for name, content in files.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(content)
    old = os.path.join(target, "古い.txt")
    with open(old, "wb") as f:
        f.write(b"old\r\n")
    now = time.time()
    os.utime(old, (now - 7200, now - 7200))
    marker = os.path.join(program, "checkfile.txt")
    with open(marker, "wb") as f:
        f.write(b"\r\n")
    os.utime(marker, (now - 3600, now - 3600))

    # The server, with the folder the settings name.
    root = os.path.join(s.work, "server")
    os.makedirs(os.path.join(root, "htdocs"))
    password = "Pw-" + secrets.token_hex(6)
    with open(os.path.join(s.work, "password"), "w") as f:
        f.write(password)
    server_out = os.path.join(s.work, "server.out")
    with open(server_out, "w") as out:
        server = subprocess.Popen(
            ["/usr/bin/python3", s.server_script, "--root", root, "--user", "e2e",
             "--password-file", os.path.join(s.work, "password"), "--log", os.path.join(s.work, "ftp.log")],
            env=s.tool_env(), stdout=out, stderr=subprocess.STDOUT)
    s.procs.append(("ftp", server))
    port = None
    deadline = time.monotonic() + 30
    while port is None and time.monotonic() < deadline and server.poll() is None:
        with open(server_out) as f:
            for line in f:
                if line.startswith("READY "):
                    port = int(line.split()[1])
        time.sleep(0.1)
    check(port, "the FTP server did not start")

    # First start: no data files, so the settings and the target list windows open and the
    # main window stays hidden.
    app = s.start_program(program)
    form2 = s.wait_window("設定")
    form3 = s.wait_window("ターゲットリスト")
    check(not s.windows("Tessaly"), "the main window shows at the first start")

    # The settings, typed. Tab into a box selects its text, so typing replaces the designed
    # text; the folder is typed with a trailing "/", which the save takes off.
    lzh = os.path.join(program, "alll.lzh")
    s.xdotool("windowraise", form2)
    s.click(form2, 150, 14)  # Text1
    for text in ["127.0.0.1:%d" % port, "e2e", password, "/htdocs/", winpath(lzh, drive_c)]:
        s.xdotool("type", "--delay", "30", text)
        s.xdotool("key", "Tab")
    s.click(form2, 264, 160)  # Command1 "保　存"
    s.answer_yes(s.wait_window("Tessaly"))  # "設定を保存しますか？"
    check(s.wait_gone(form2), "the settings window stayed open after the save")
    ftp = lines_of(os.path.join(program, "ftp.txt"))
    check(len(ftp) == 7 and ftp[6] == b"", "ftp.txt is not six lines ending in CR LF: %r" % ftp)
    expected = [b"127.0.0.1:%d" % port, b"e2e", None, b"/htdocs", b"alll.lzh", winpath(lzh, drive_c).encode("cp932")]
    for number, (got, want) in enumerate(zip(ftp, expected), 1):
        if want is not None:
            check(got == want, "ftp.txt line %d is %r, not %r" % (number, got, want))
    check(password.encode() not in ftp[2], "ftp.txt holds the password in the clear")
    check(ftp[2].startswith(PROTECTED_PREFIX), "ftp.txt line 3 is not the protected form: %r" % ftp[2])
    blob = base64.b64decode(ftp[2][len(PROTECTED_PREFIX):], validate=True)
    # A DPAPI blob (version 1, then the provider's identifier, the sealed data and its MAC),
    # which only this account opens: the download below logs in with what it holds.
    check(blob[:4] == b"\x01\x00\x00\x00" and len(blob) > 64 and password.encode() not in blob,
          "line 3 does not hold a DPAPI blob: %s" % blob[:24].hex())

    # The target list: the Japanese folder dropped from the X side, then "保存" and Yes.
    s.xdotool("windowraise", form3)
    subprocess.run(["xdotool", "mousemove", "--window", form3, "100", "80"], env=s.tool_env())
    dropped = subprocess.run(["/usr/bin/python3", xdnd_drop.__file__, form3, "100", "80", target],
                             env=s.tool_env(), capture_output=True, text=True)
    check(dropped.returncode == 0, "the drop was not taken: %s" % dropped.stderr)
    s.click(form3, 16, 10)  # the menu bar's "保存"
    s.answer_yes(s.wait_window("Tessaly"))  # "設定を保存しますか？"
    check(s.wait_gone(form3), "the target list window stayed open after the save")
    backup_list = os.path.join(program, "backuplist.txt")
    with open(backup_list, "rb") as f:
        listed = f.read()
    want = (winpath(target, drive_c) + "\\\r\n").encode("cp932")
    check(listed == want, "backuplist.txt is %r, not %r" % (listed, want))

    # Upload: with both files there the main window shows; "↑ 圧縮・ＵＬ" is its upper button.
    main = s.wait_window("Tessaly")
    s.click(main, 55, 20)
    s.wait_exit(app, "the upload run", main)
    uploaded = os.path.join(root, "htdocs", "alll.lzh")
    check(os.path.isfile(uploaded), "no archive on the server")
    check(os.listdir(os.path.join(root, "htdocs")) == ["alll.lzh"], "the server holds leftovers: %r"
          % os.listdir(os.path.join(root, "htdocs")))
    member_prefix = winpath(target, drive_c)[3:].replace("\\", "/")  # without "C:\"
    members = extract_with_lhasa(uploaded, os.path.join(s.work, "lhasa"), s.tool_env())
    want_members = {member_prefix + "/" + name.replace(os.sep, "/"): content for name, content in files.items()}
    check(members == want_members, "the archive holds %r, not %r" % (sorted(members), sorted(want_members)))
    with open(marker, "rb") as f:
        check(f.read() == b"\r\n" and abs(os.stat(marker).st_mtime - (now - 3600)) < 2,
              "the upload touched the marker")

    # Download: a second start, "↓ ＤＬ・解凍" answered Yes. The local archive goes first, so
    # what is unpacked can only have come from the server.
    os.remove(lzh)
    app = s.start_program(program)
    main = s.wait_window("Tessaly")
    before = time.time()
    s.click(main, 55, 60)
    s.answer_yes(s.wait_window("Tessaly", other_than=[main]))  # "ダウンロード同期を取りますか"
    s.wait_exit(app, "the download run", main)
    after = time.time()
    with open(marker, "rb") as f:
        check(f.read() == b"\r\n", "the marker is not one CR LF")
    mtime = os.stat(marker).st_mtime
    check(before - 2 <= mtime <= after + 2, "the marker was not renewed (%s not in %s..%s)" % (mtime, before, after))
    with open(lzh, "rb") as f, open(uploaded, "rb") as g:
        check(f.read() == g.read(), "the downloaded archive differs from the server's")
    beside = os.path.join(program, "alll")
    for name, content in want_members.items():
        path = os.path.join(beside, *name.split("/"))
        check(os.path.isfile(path), "not unpacked beside the archive: %s" % path)
        with open(path, "rb") as f:
            check(f.read() == content, "unpacked with other content: %s" % path)


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    exe, prefix, locales, server_script = (os.path.abspath(a) for a in argv[1:])
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    if not os.path.exists(os.path.join(locales, "ja_JP.UTF-8", "LC_CTYPE")):
        os.makedirs(locales, exist_ok=True)  # a fresh machine has no Japanese locale: made here
        subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(locales, "ja_JP.UTF-8")],
                       env=dict(os.environ, LC_ALL="C.UTF-8"), check=False)
    missing = [tool for tool in ("Xvfb", "xdotool", "xwininfo", "lhasa", "wine", "wineserver") if not shutil.which(tool)]
    if missing:
        print("FAIL: %s missing: scripts/setup-windows installs it" % ", ".join(missing), file=sys.stderr)
        return 1
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one run at a time in this prefix
        s = Session(exe, prefix, locales, server_script)
        try:
            scenario(s)
        except Failure as failure:
            s.screenshot("failure")
            print("FAIL: %s" % failure, file=sys.stderr)
            for name in sorted(os.listdir(s.work)):
                if name.endswith(".log") or name.endswith(".out"):
                    with open(os.path.join(s.work, name), "rb") as f:
                        tail = f.read()[-2000:].decode("utf-8", "replace")
                    print("--- %s:\n%s" % (name, tail), file=sys.stderr)
            print("kept for a look: %s %s" % (s.work, s.files or ""), file=sys.stderr)
            return 1
        finally:
            s.stop()
    shutil.rmtree(s.work, ignore_errors=True)
    shutil.rmtree(s.files, ignore_errors=True)
    print("PASS: first start, settings, target list, upload and download of Tessaly.exe under wine")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
