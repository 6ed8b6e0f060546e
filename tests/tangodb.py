"""A private Tango database for a test: MariaDB on a temporary data folder
(its own socket and loopback port), Tango's schema from the tango-db package
loaded into it, and DataBaseds on a free loopback port against it. Every
process is started here and ended by its PID; nothing of the system's own
MariaDB or Tango database is used or needed."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

SCHEMA = "/usr/share/dbconfig-common/data/tango-db/install/mysql"
DATABASEDS = "/usr/lib/tango/DataBaseds"
BOUND = 60.0  # seconds; generous: the machine may be busy


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def missing():
    """What this machine lacks for a private database, or None."""
    for path in (SCHEMA, DATABASEDS, shutil.which("mariadbd") or "/usr/sbin/mariadbd",
                 shutil.which("mariadb-install-db") or "mariadb-install-db"):
        if not os.path.exists(path):
            return path
    return None


def wait_for(predicate, what, bound=BOUND):
    """Until predicate() holds, looking every 0.1 s, at most bound seconds."""
    deadline = time.monotonic() + bound
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError("%s did not happen within %s s" % (what, bound))
        time.sleep(0.1)


def _stop(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class TangoDatabase:
    """with TangoDatabase() as db: ... db.env holds TANGO_HOST for clients and servers."""

    USER = "tango"
    BIND_ATTEMPTS = 3  # DataBaseds started on a new free port after a port taken meanwhile

    def __init__(self, preexec_fn=None):
        self.preexec_fn = preexec_fn
        self.folder = tempfile.mkdtemp(prefix="evalkit-tangodb.")
        self.socket = os.path.join(self.folder, "mariadb.sock")
        self.sql_port = free_port()
        self.port = free_port()
        self.password = os.urandom(12).hex()  # this run's own, never written to a file
        self.mariadb = None
        self.databaseds = None
        self.servers = []  # what start() started, ended first by close()
        self.logs = []
        self.env = dict(os.environ, TANGO_HOST="127.0.0.1:%d" % self.port)

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def sql(self, statements):
        """Statements run in the tango database, as its administrator."""
        self._sql(statements, database="tango")

    def _sql(self, statements, database=None, stdin=None):
        command = ["mariadb", "--no-defaults", "-S", self.socket, "-u", "root"]
        if database:
            command.append(database)
        if statements:
            command += ["-e", statements]
        subprocess.run(command, check=True, timeout=BOUND, stdin=stdin, capture_output=True,
                       cwd=os.path.dirname(SCHEMA))

    def _start(self):
        data = os.path.join(self.folder, "data")
        # Its own folder for temporary tables: two installs at once in the shared /tmp
        # name their temporary tables alike, and one of them fails.
        scratch = os.path.join(self.folder, "tmp")
        os.mkdir(scratch)
        user = ["--user=root"] if os.geteuid() == 0 else []
        install = subprocess.run(["mariadb-install-db", "--no-defaults", "--datadir=" + data, "--tmpdir=" + scratch,
                                  "--skip-test-db", "--auth-root-authentication-method=socket"] + user,
                                 timeout=BOUND, capture_output=True, text=True)
        if install.returncode != 0:
            raise RuntimeError("mariadb-install-db failed: " + install.stdout[-2000:] + install.stderr[-2000:])
        self.mariadb = subprocess.Popen(
            ["mariadbd", "--no-defaults", "--datadir=" + data, "--tmpdir=" + scratch, "--socket=" + self.socket,
             "--port=%d" % self.sql_port, "--bind-address=127.0.0.1", "--skip-log-bin",
             "--pid-file=" + os.path.join(self.folder, "mariadb.pid")] + user,
            stdout=subprocess.DEVNULL, stderr=self._log_file("mariadb.log"),
            preexec_fn=self.preexec_fn)
        wait_for(lambda: os.path.exists(self.socket) or self.mariadb.poll() is not None, "MariaDB's start")
        if self.mariadb.poll() is not None:
            raise RuntimeError("MariaDB ended at its start: " + self._log("mariadb.log"))
        grants = "".join("CREATE USER '{u}'@'{h}' IDENTIFIED BY '{p}'; GRANT ALL ON tango.* TO '{u}'@'{h}';"
                         .format(u=self.USER, h=h, p=self.password) for h in ("127.0.0.1", "localhost"))
        self._sql("CREATE DATABASE tango;" + grants)
        with open(SCHEMA) as schema:
            self._sql(None, database="tango", stdin=schema)
        # A free port found is free only until another test, run beside
        # this one, takes it first: then DataBaseds cannot bind, and it is
        # tried again on another.
        for attempt in range(self.BIND_ATTEMPTS):
            if self._start_databaseds():
                return
            if "Address in use" not in self._log("databaseds.log") or attempt + 1 == self.BIND_ATTEMPTS:
                raise RuntimeError("DataBaseds ended at its start: " + self._log("databaseds.log"))
            self.port = free_port()
            self.env["TANGO_HOST"] = "127.0.0.1:%d" % self.port

    def _start_databaseds(self):
        """DataBaseds on self.port: True once ready, False when it ended at its start."""
        log = self._log_file("databaseds.log")
        self.databaseds = subprocess.Popen(
            [DATABASEDS, "2", "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % self.port],
            env=self.sql_env(), stdout=log, stderr=subprocess.STDOUT, preexec_fn=self.preexec_fn)
        wait_for(lambda: "Ready to accept request" in self._log("databaseds.log")
                  or self.databaseds.poll() is not None, "DataBaseds' start")
        return self.databaseds.poll() is None

    def start(self, name, argv, env=None):
        """Another Tango server against this database (TangoAccessControl, Starter, ...),
        its output in name.log, once it is ready; stop() ends it, and close() if still running."""
        log = self._log_file(name + ".log")
        proc = subprocess.Popen(argv, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                preexec_fn=self.preexec_fn)
        self.servers.append(proc)
        wait_for(lambda: "Ready to accept request" in self._log(name + ".log") or proc.poll() is not None,
                  "%s's start" % name)
        if proc.poll() is not None:
            raise RuntimeError("%s ended at its start: %s" % (name, self._log(name + ".log")))
        return proc

    @staticmethod
    def stop(proc):
        """SIGTERM, by its PID, and the wait for it."""
        _stop(proc)

    def sql_env(self):
        """The environment of a server that reads Tango's tables itself (DataBaseds, TangoAccessControl)."""
        return dict(os.environ, MYSQL_HOST="127.0.0.1:%d" % self.sql_port, MYSQL_USER=self.USER,
                    MYSQL_PASSWORD=self.password)

    def _log_file(self, name):
        self.logs.append(open(os.path.join(self.folder, name), "w"))
        return self.logs[-1]

    def _log(self, name):
        try:
            with open(os.path.join(self.folder, name)) as f:
                return f.read()
        except OSError:
            return ""

    def admin(self, *args):
        """tango_admin against this database; its exit status."""
        return subprocess.run(["tango_admin"] + list(args), env=self.env, timeout=BOUND,
                              capture_output=True).returncode

    def close(self):
        for proc in reversed(self.servers):
            _stop(proc)
        _stop(self.databaseds)
        _stop(self.mariadb)
        for log in self.logs:
            log.close()
        shutil.rmtree(self.folder, ignore_errors=True)
