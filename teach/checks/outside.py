"""The places outside a version's sandbox that CI's fixtures try to reach:
a listener on the real loopback and directories under /tmp and /var/tmp,
fresh for each run, so that two runs on one machine never share a port or
a path. A fixture names them in its edits as @port@, @tmp@ and @var_tmp@,
and `planted` writes this run's into its source."""

import shutil
import socket
import tempfile
import threading
from contextlib import contextmanager
from pathlib import Path


@contextmanager
def fresh_places(prefix):
    """A fresh directory under /tmp and one under /var/tmp, removed at the
    end: {"tmp": Path, "var_tmp": Path}. Each is open to every user as its
    parent is, so that a version whose sandbox let it through, whatever
    its user, could write there as it could in /tmp itself."""
    places = {}
    try:
        for name, parent in (("tmp", "/tmp"), ("var_tmp", "/var/tmp")):
            places[name] = Path(tempfile.mkdtemp(prefix=prefix, dir=parent))
            places[name].chmod(0o1777)
        yield places
    finally:
        for directory in places.values():
            shutil.rmtree(directory, ignore_errors=True)


def planted(source, places):
    """A fixture's source with this run's places (and port) in place of
    their @name@."""
    for name, value in places.items():
        source = source.replace(f"@{name}@", str(value))
    return source


def listen():
    """A listener on the real loopback, on a port the system chooses; returns
    it, its port and a list that fills with every connection it is
    offered."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    offered = []

    def accept():
        while True:
            try:
                connection, peer = server.accept()
            except OSError:
                return
            offered.append(peer)
            connection.close()

    threading.Thread(target=accept, daemon=True).start()
    return server, server.getsockname()[1], offered
