"""tools/setup.sh against stand-ins for dpkg-query, apt-get and id: what it
would install, and that it never lets apt remove an installed package."""
import os
import re
import subprocess
import tempfile
import unittest

import harness

SETUP = os.path.join(os.path.abspath(harness.SRC), "tools", "setup.sh")

# dpkg-query answers from $INSTALLED; apt-get logs its arguments and, when
# simulating, plans the removals apt would make: Debian's luajit and its
# library give way to the other LuaJIT packages.
STUBS = {
    "dpkg-query": '#!/bin/sh\nfor p; do :; done\n'
                  'case " $INSTALLED " in *" $p "*) printf "install ok installed";; *) exit 1;; esac\n',
    "apt-get": '#!/bin/sh\necho "$*" >> "$APT_LOG"\n'
               'case "$*" in "install -s "*libluajit2-5.1-dev*)\n'
               '  case " $INSTALLED " in *" luajit "*) echo "Remv luajit [2.1.0]"; echo "Remv libluajit-5.1-2 [2.1.0]";; esac;;\n'
               'esac\n',
    "id": "#!/bin/sh\necho 0\n",
}


def everything_but_luajit():
    with open(SETUP) as f:
        text = f.read()
    names = re.search(r'PKGS="(.*?)"', text, re.S).group(1).replace("\\\n", " ")
    return names.split()


class SetupTest(unittest.TestCase):
    def run_setup(self, installed):
        with tempfile.TemporaryDirectory() as d:
            for name, body in STUBS.items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(body)
                os.chmod(os.path.join(d, name), 0o755)
            log = os.path.join(d, "apt.log")
            env = dict(os.environ, PATH=d + ":" + os.environ["PATH"], INSTALLED=" ".join(installed), APT_LOG=log)
            r = subprocess.run(["sh", SETUP], capture_output=True, text=True, env=env, timeout=60)
            calls = []
            if os.path.exists(log):
                with open(log) as f:
                    calls = f.read().splitlines()
        return r, [c for c in calls if c.startswith("install") and not c.startswith("install -s")]

    def test_luajit_packages(self):
        base = everything_but_luajit()
        cases = [  # installed LuaJIT packages, what is installed
            (["libluajit2-5.1-dev"], None),
            (["luajit", "libluajit-5.1-2", "libluajit-5.1-dev"], None),  # the other one will do
            (["luajit", "libluajit-5.1-2"], "libluajit-5.1-dev"),        # the one that goes with it
            ([], "libluajit2-5.1-dev"),
        ]
        for luajit, wanted in cases:
            with self.subTest(installed=luajit):
                r, installs = self.run_setup(base + luajit)
                self.assertEqual(r.returncode, 0, r.stderr)
                if wanted is None:
                    self.assertEqual(installs, [])
                else:
                    self.assertEqual(len(installs), 1, installs)
                    self.assertIn("--no-remove", installs[0])
                    self.assertEqual(installs[0].split()[-1], wanted)

    def test_a_package_in_the_way_is_named_and_nothing_changes(self):
        # Debian's luajit without its library's entry (a partial state):
        # the default package would remove it.
        r, installs = self.run_setup(everything_but_luajit() + ["luajit"])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(installs, [])
        self.assertIn("would remove installed packages: luajit libluajit-5.1-2", r.stderr)
        self.assertIn("nothing was installed or removed", r.stderr)


if __name__ == "__main__":
    unittest.main()
