"""A pyftpdlib server on 127.0.0.1 for tests, with fault injection.

Run by Debian's /usr/bin/python3. Binds a free port, prints "READY <port>" on stdout once it
listens, then serves until killed (on Linux also when the test that started it ends). Every
event the tests look at goes to --log, one line each: CONNECT host:port, LOGIN user,
FAIL_LOGIN user, CMD VERB arg (never the password), and the fault lines (STALL, KILL,
TRUNCATE, REFUSE_RNTO, REFUSE_SIZE, SHORT, ECHO, IDLE_TIMEOUT).
"""
import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from timeit import default_timer as timer
from pyftpdlib.servers import FTPServer

ARGS = None
LOG = None
RNTO_COUNT = 0  # RNTO commands seen by the whole server, for --refuse-renames


def log(line):
    LOG.write(line + "\n")
    LOG.flush()


class FaultyFile:
    """Wraps a served file; counts the bytes a transfer moves and applies the fault."""

    def __init__(self, raw):
        self._raw = raw
        self._moved = 0
        self._fired = False
        self.name = raw.name
        self.closed = False

    def _count(self, n):
        self._moved += n
        if n and not self._fired and self._moved >= ARGS.fault_bytes:
            self._fired = True
            if ARGS.fault == "stall":
                log("STALL")
                time.sleep(3600)  # the whole server stops answering
            elif ARGS.fault == "kill":
                log("KILL")
                os._exit(3)

    def read(self, size=-1):
        data = self._raw.read(size)
        self._count(len(data))
        return data

    def write(self, data):
        if ARGS.fault == "truncate":
            keep = max(0, min(len(data), ARGS.fault_bytes - self._moved))
            if keep < len(data):
                log("TRUNCATE")
            self._raw.write(data[:keep])
            self._moved += len(data)
            return len(data)
        self._count(len(data))
        return self._raw.write(data)

    def seek(self, *args):
        return self._raw.seek(*args)

    def fileno(self):
        return self._raw.fileno()

    def close(self):
        self.closed = True
        self._raw.close()


class FaultyFS(AbstractedFS):
    def open(self, filename, mode):
        raw = super().open(filename, mode)
        if ARGS.fault in ("stall", "kill", "truncate"):
            return FaultyFile(raw)
        return raw


class Handler(FTPHandler):
    _sent_password = ""

    def on_connect(self):
        log("CONNECT %s:%s" % (self.remote_ip, self.remote_port))

    def on_login(self, username):
        log("LOGIN %s" % username)

    def on_login_failed(self, username, password):
        log("FAIL_LOGIN %s" % username)

    def pre_process_command(self, line, cmd, arg):
        log("CMD %s %s" % (cmd, "****" if cmd == "PASS" else (arg or "")))
        return super().pre_process_command(line, cmd, arg)

    def handle_timeout(self):
        # As vsftpd does with an idle client: a 421 reply, then the connection closes.
        log("IDLE_TIMEOUT")
        return super().handle_timeout()

    def ftp_PASS(self, line):
        self._sent_password = line
        return super().ftp_PASS(line)

    def respond(self, resp, *args, **kwargs):
        if ARGS.fault == "echo-password" and resp[:1] in ("4", "5"):
            log("ECHO")
            resp += " (you sent %s)" % self._sent_password
        if ARGS.size_in_150 and resp[:4] in ("125 ", "150 ") and self._announced >= 0:
            resp += " (%d bytes)" % self._announced
        return super().respond(resp, *args, **kwargs)

    _announced = -1

    def ftp_RETR(self, file):
        try:
            self._announced = self.fs.getsize(file)
        except OSError:
            self._announced = -1
        try:
            if ARGS.fault != "short":
                return super().ftp_RETR(file)
            try:
                with self.run_as_current_user(self.fs.open, file, "rb") as f:
                    data = f.read(ARGS.fault_bytes)
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return None
            log("SHORT")
            # The data connection closes after these bytes and the reply is 226 all the same.
            self.push_dtp_data(data, isproducer=False, cmd="RETR")
            return file
        finally:
            self._announced = -1

    def ftp_SIZE(self, path):
        if ARGS.refuse_size:
            log("REFUSE_SIZE")
            self.respond("502 Command not implemented.")
            return
        return super().ftp_SIZE(path)

    def ftp_RNTO(self, path):
        global RNTO_COUNT
        RNTO_COUNT += 1
        refused = RNTO_COUNT in ARGS.refuse_renames
        if ARGS.fault == "no-rename-onto" and self._rnfr and self.fs.lexists(path):
            refused = True
        if refused and self._rnfr:
            self._rnfr = None
            log("REFUSE_RNTO %s" % os.path.basename(path))
            self.respond("550 Cannot rename onto that name.")
            return
        return super().ftp_RNTO(path)


def main():
    global ARGS, LOG
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)  # keeps it off the command line
    parser.add_argument("--log", required=True)
    parser.add_argument("--fault", default="none",
                        choices=["none", "stall", "kill", "truncate", "no-rename-onto", "short",
                                 "echo-password"])
    parser.add_argument("--fault-bytes", type=int, default=0)
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--perm", default="elradfmwMT")
    parser.add_argument("--refuse-size", action="store_true")
    parser.add_argument("--size-in-150", action="store_true")
    parser.add_argument("--refuse-renames", default="")  # "1,3": the server's 1st and 3rd RNTO
    parser.add_argument("--idle-timeout", type=int, default=0)  # seconds; 0: pyftpdlib's own
    ARGS = parser.parse_args()
    ARGS.refuse_renames = {int(n) for n in ARGS.refuse_renames.split(",") if n}
    LOG = open(ARGS.log, "a", buffering=1)
    logging.basicConfig(level=logging.WARNING)

    with open(ARGS.password_file) as f:
        password = f.read()
    authorizer = DummyAuthorizer()
    authorizer.add_user(ARGS.user, password, ARGS.root, perm=ARGS.perm)

    handler = Handler
    handler.authorizer = authorizer
    handler.abstracted_fs = FaultyFS
    handler.banner = "test server ready"
    handler.auth_failed_timeout = 0.1  # a refused login answers at once
    if ARGS.idle_timeout:
        handler.timeout = ARGS.idle_timeout
    handler.use_sendfile = ARGS.fault == "none"  # faults act on reads of the file object
    if ARGS.rate:
        # pyftpdlib spends a second's budget in one burst and then pauses; spending a tenth's
        # budget each tenth of a second gives the smooth rate that progress tests sample.
        class SmoothDTPHandler(ThrottledDTPHandler):
            read_limit = max(1, ARGS.rate // 10)
            write_limit = max(1, ARGS.rate // 10)

            def _throttle_bandwidth(self, len_chunk, max_speed):
                self._datacount += len_chunk
                if self._datacount < max_speed:
                    return
                self._datacount = 0
                now = timer()
                if self._timenext > now:
                    def unsleep():
                        self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)
                    self.del_channel()
                    self._cancel_throttler()
                    self._throttler = self.ioloop.call_later(self._timenext - now, unsleep,
                                                             _errback=self.handle_error)
                    self._timenext += 0.1
                else:
                    self._timenext = now + 0.1

        handler.dtp_handler = SmoothDTPHandler

    server = FTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 64
    print("READY %d" % server.socket.getsockname()[1], flush=True)
    # pyftpdlib's loop waits for ever where its idle timer, once reset by a command, comes due
    # (a timeout of 0 becomes "no timeout" for epoll): with an idle timeout it wakes regularly.
    server.serve_forever(timeout=0.2 if ARGS.idle_timeout else None, handle_exit=False)


if __name__ == "__main__":
    main()
