"""Commands, waiting and network namespaces."""
import contextlib
import ctypes
import subprocess
import threading
import time

CLONE_NEWNET = 0x40000000
libc = ctypes.CDLL(None, use_errno=True)


def run(command, *, check=True, input=None):
    """Runs a shell command and returns its output."""
    done = subprocess.run(["bash", "-ec", command], input=input, text=True, capture_output=True, timeout=60)
    if check and done.returncode != 0:
        raise AssertionError(f"{command}: status {done.returncode}\n{done.stdout}{done.stderr}")
    return done.stdout.strip()


def wait_until(condition, what, timeout=30):
    """Returns the first true value of `condition()`. `what` may be a function, to describe the state at the end."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s for {what() if callable(what) else what}")
        time.sleep(0.02)
    return value


def in_background(work, *arguments):
    threading.Thread(target=work, args=arguments, daemon=True).start()


class Background:
    """Runs `work` on a thread of its own while a `with` block lasts; `done` is set when the block ends."""

    def __init__(self):
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.work, daemon=True)

    def work(self):
        raise NotImplementedError

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()


class Namespace:
    """A network namespace made with `ip netns add`."""

    def __init__(self, name):
        self.path = f"/run/netns/{name}"

    @contextlib.contextmanager
    def entered(self):
        """Sockets, threads and programs that this thread makes meanwhile belong to the namespace for good."""
        with open("/proc/thread-self/ns/net") as home, open(self.path) as target:
            self._join(target)
            try:
                yield
            finally:
                self._join(home)

    def run(self, command, **options):
        with self.entered():
            return run(command, **options)

    @staticmethod
    def _join(namespace):
        if libc.setns(namespace.fileno(), CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
