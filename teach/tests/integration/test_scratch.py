"""The watch of what a private user writes without bubblewrap, as root: a
user past its allowance, in named files in /tmp, in a file it removed but
holds open, or in files by their number, is stopped and all it wrote is
removed; one within it keeps its run and leaves nothing in /tmp."""

import os
import subprocess
import tempfile
import unittest

from teach import sandbox, scratch

ALLOWANCE = 16 << 20

# Each: what the user does, in Python, and the words of its stop (None:
# within the allowance). The names hold the uid, so that runs never meet.
WRITERS = [
    ("files in /tmp", "for k in range(100):\n"
                      " with open(f'/tmp/fill-{os.getuid()}-{k}', 'wb') as f: f.write(b'x' * (1 << 20))",
     "MiB, more than the 16 MiB"),
    ("a removed file held open", "f = open(f'/tmp/held-{os.getuid()}', 'wb')\n"
                                 "os.unlink(f.name)\n"
                                 "for k in range(100): f.write(b'x' * (1 << 20)); f.flush()",
     "MiB, more than the 16 MiB"),
    ("files by their number", "os.mkdir(f'/tmp/many-{os.getuid()}')\n"
                              "for k in range(20000): open(f'/tmp/many-{os.getuid()}/{k}', 'w').close()",
     f"files, more than the {scratch.MOST_FILES}"),
    ("within the allowance", "open(f'/tmp/small-{os.getuid()}', 'wb').write(b'x' * 4096)", None),
]


@unittest.skipUnless(os.geteuid() == 0 and sandbox.private_users_wanted(bubblewrap=False),
                     "private users are taken as root only")
class Watch(unittest.TestCase):
    def test_a_user_past_its_allowance_is_stopped_and_nothing_it_wrote_stays(self):
        for name, script, words in WRITERS:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                # The run directory of the user's, in one of root's, as the checker's are.
                uid = sandbox.private_user(bubblewrap=False)
                os.chmod(top, 0o711)
                runs = os.path.join(top, "run")
                os.mkdir(runs)
                os.chown(runs, uid, uid)
                with scratch.WATCH.held(uid, ALLOWANCE, [runs]) as holder:
                    done = subprocess.run(
                        [*sandbox.as_private_user(uid), sandbox.SYSTEM_PYTHON, "-S", "-c",
                         f"import os, time\n{script}" + ("\ntime.sleep(30)" if words else "")],
                        capture_output=True, timeout=60)
                    seen = list(scratch.shared_entries({uid}))
                if words is None:
                    self.assertEqual(holder.over, "")
                    self.assertEqual(len(seen), 1, seen)  # it was there until the run ended
                else:
                    self.assertIn(words, holder.over)
                    self.assertEqual(done.returncode, -9, done.stderr)
                self.assertEqual(list(scratch.shared_entries({uid})), [])
                self.assertFalse(any(uid in sandbox.ids_of(pid) for pid in sandbox.process_ids()))


if __name__ == "__main__":
    unittest.main()
