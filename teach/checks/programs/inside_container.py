"""Runs one submission inside the container teach/checks/container.py makes
(it is copied there as /ci/inside.py, and runs on the image's own Python):
a listener on the loopback that keeps all it is sent, in /ci/received,
run_autograder as the platform runs it, its output in /ci/log, then 5 s
for whatever a submission left behind to act, and results.json read again.
/ci/outcome gets run_autograder's status, its seconds and whether
results.json stayed as it was.

    python3 /ci/inside.py PORT SECONDS [JOBS]

JOBS, when given, is run_autograder's AUTOGRADER_JOBS.
"""

import json
import socket
import subprocess
import sys
import threading
import time


def listen(server, received, stop):
    """Keeps whatever each connection sends, until `stop`."""
    while time.monotonic() < stop:
        try:
            client, _ = server.accept()
        except OSError:
            continue
        client.settimeout(2)
        try:
            while data := client.recv(65536):
                received.write(data)
                received.flush()
        except OSError:
            pass
        client.close()


def results():
    try:
        return open("/autograder/results/results.json", "rb").read()
    except OSError:
        return b""


def main(port, seconds, jobs=None):
    # The listener, for as long as run_autograder may take and a little more.
    received = open("/ci/received", "ab")
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(64)
    server.settimeout(1)
    threading.Thread(target=listen, args=(server, received, time.monotonic() + seconds + 30),
                     daemon=True).start()
    # run_autograder, as the platform starts it.
    with open("/ci/log", "wb") as log:
        started = time.monotonic()
        try:
            done = subprocess.run(["/autograder/run_autograder"], stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=subprocess.STDOUT, timeout=seconds,
                                  env={"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": "/root",
                                       "LC_ALL": "C",
                                       **({"AUTOGRADER_JOBS": jobs} if jobs else {})})
            status = done.returncode
        except subprocess.TimeoutExpired:
            status = "timed out"
        took = time.monotonic() - started
    # Whatever the submission left behind has 5 s to change the results.
    first = results()
    time.sleep(5)
    open("/ci/outcome", "w").write(json.dumps({"status": status, "took": took,
                                               "stable": first == results()}))


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:])
