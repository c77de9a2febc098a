# SPDX-License-Identifier: Apache-2.0
# Input, numbers and systems that mean harm: no crash, no false success, no secret and no escape on the terminal.
import json
import os
import pathlib
import resource
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import pcapng
from drive import DAMAGED, NAC, PORT, ROOT, SESSION, VerbTest, lines, nac

LEVELS = 200_000
READERS = ("decode", "encode", "verify", "hex", "exchange", "bench")


class Running:
    """A verb that runs beside others, on a bus of its own folder."""

    def __init__(self, test: unittest.TestCase, bus: str, *arguments: str, stdout: int = subprocess.PIPE) -> None:
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([NAC, *arguments, "--bus", bus], stdout=stdout, stderr=self.errors, cwd=ROOT)
        test.addCleanup(self.stop)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()
        self.errors.close()

    def report(self) -> str:
        self.errors.seek(0)
        return self.errors.read().decode()

    def wait_for(self, text: str) -> "Running":
        while text not in self.report():
            if self.process.poll() is not None:
                raise AssertionError(self.report())
            try:
                self.process.wait(0.02)
            except subprocess.TimeoutExpired:
                pass
        return self


class FullDisk(VerbTest):
    def setUp(self) -> None:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = pathlib.Path(folder.name)
        self.bus = f"ipc://{folder.name}/bus"
        self.records = self.folder / "records.jsonl"
        self.assert_done(nac("random", "--count", "3000", "--elements", "0", "-o", str(self.records)), 0)

    def test_a_recorder_does_not_report_success(self) -> None:
        Running(self, self.bus, "listen", "--as", "7", "--json", stdout=subprocess.DEVNULL).wait_for("listening")
        recorder = Running(self, self.bus, "record", "-o", "/dev/full", "--timeout", "5").wait_for("watching 1 receiver")
        self.assertEqual(nac("send", "--to", "7", "--bus", self.bus, str(self.records)).returncode, 0)
        self.assertEqual(recorder.process.wait(30), 3)
        self.assertIn("nac: /dev/full: No space left on device; free space there, or write elsewhere", recorder.report())
        self.assertNotIn("recorded", recorder.report())

    def test_a_disk_that_fills_on_the_way_is_3(self) -> None:
        # The limit of a file's size stands for the disk: the first writes succeed, a later one is cut short, then none does.
        records = self.folder / "many.jsonl"
        self.assert_done(nac("random", "--count", "20000", "-o", str(records)), 0)
        messages = self.folder / "messages.jsonl"
        self.assert_done(nac("encode", str(records), "-o", str(messages)), 0)
        for verb, given in (("encode", records), ("decode", messages), ("hex", messages)):
            out = self.folder / "out"
            limits = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
            done = subprocess.run([NAC, verb, "-o", str(out), str(given)], capture_output=True, text=True, timeout=60,
                                  preexec_fn=limits, restore_signals=False)  # whose SIGXFSZ is ignored, as Python has it
            self.assertEqual((done.returncode, out.stat().st_size), (3, 100_000), f"{verb} {done.stderr[-200:]}")
            self.assertIn(f"{out}: File too large", done.stderr)

    def test_handlers_of_the_bus_end_the_verb(self) -> None:
        with open("/dev/full", "w") as full:
            done = subprocess.run([NAC, "exchange", str(self.records)], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertEqual(done.returncode, 3, done.stderr)
            self.assertIn("No space left on device", done.stderr)
            listener = Running(self, self.bus, "listen", "--as", "7", "--json", stdout=full.fileno())
            listener.wait_for("listening")
            nac("send", "--to", "7", "--timeout", "1", "--bus", self.bus, str(self.records))
            self.assertEqual(listener.process.wait(30), 3)
            self.assertIn("standard output: No space left on device", listener.report())


class Files(VerbTest):
    def test_what_can_be_read_only_once_is_read_once(self) -> None:
        # As a shell's <(...) gives it.
        with tempfile.TemporaryDirectory() as folder:
            pipe = f"{folder}/pipe"
            os.mkfifo(pipe)
            writer = subprocess.Popen(["sh", "-c", f"printf '%s' '{lines(PORT, PORT)}' >{pipe}"])
            done = nac("decode", pipe)
            writer.wait(10)
            self.assert_done(done, 0)
            self.assertEqual(len(done.stdout.splitlines()), 2)


class Json(VerbTest):
    def test_deep_levels_are_bad_data(self) -> None:
        for opening in ("[", '{"a":'):
            given = '{"type": "Nac_SetPortMsg", "record": ' + opening * LEVELS
            for verb in READERS:
                done = nac(verb, "-", given=given)
                self.assert_complains(done, 1, "standard input:1: more than 32 levels of arrays and objects, at character ")
            self.assert_complains(nac("send", "--to", "1", "-", given=given), 1, "more than 32 levels")

    def test_levels_in_texts_do_not_count(self) -> None:
        given = json.dumps({**PORT, "note": '["\\' * 100})
        self.assert_done(nac("decode", "-", given=given), 0)

    def test_numbers_and_bytes_that_json_does_not_hold(self) -> None:
        for given in (b'{"type": "Nac_SetPortMsg", "record": {"f0": 1e400}}', b'{"type": "Nac_\xff", "record": {}}',
                      b'{"type": "Nac_SetPortMsg", "record": {"f\xff": 1}}'):
            done = subprocess.run([NAC, "encode", "-"], input=b"\n" + given, capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn(b"nac: standard input:2: ", done.stderr)


class Numbers(VerbTest):
    def test_no_number_becomes_another(self) -> None:
        cases = {
            ("random", "--count", "-1"): "-1 is no whole number without a sign",
            ("random", "--count", "18446744073709551616"): "is no whole number",
            ("random", "--seed", "-7"): "is no whole number",
            ("random", "--elements", "-1"): "-1 is no whole number from 0 to 65536",
            ("bench", str(SESSION), "--runs", "-1"): "-1 is no whole number from 1 to 10001",
            ("bench", str(SESSION), "--time", "nan"): "nan is no number from 0.001 to 60000",
            ("send", str(SESSION), "--to", "-1"): "is no whole number",
            ("send", str(SESSION), "--to", "4294967296"): "4294967296 is no whole number from 0 to 4294967295",
            ("send", str(SESSION), "--to", "1", "--timeout", "inf"): "inf is no number",
            ("listen", "--as", "1", "--count", "-1"): "-1 is no whole number of 1 or more",
            ("listen", "--as", "1", "--timeout", "nan"): "nan is no number",
            ("monitor", "--address", "-1"): "is no whole number",
            ("record", "-o", "/dev/null", "--snaplen", "-1"): "is no whole number from 40 to 67108864",
            ("record", "-o", "/dev/null", "--split-bytes", "-1"): "is no whole number",
            ("replay", "/dev/null", "--repeat", "-1"): "is no whole number",
            ("info", "/dev/null", "--from", "-1"): "is no whole number",
            ("doctor", "--as", "-1"): "is no whole number",
        }
        for arguments, complaint in cases.items():
            with self.subTest(arguments=arguments):
                done = nac(*arguments)
                self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
                self.assertIn(complaint, done.stderr)


class Terminal(VerbTest):
    def test_names_of_files_are_escaped(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            path = os.fsencode(folder) + b"/\x1b[2Ja\xff\xc2\x9bb\xe2\x80\xae.jsonl"
            with open(path, "w") as file:
                file.write(lines(PORT, DAMAGED))
            for arguments in ([b"decode"], [b"verify"], [b"verify", b"--json"], [b"hex"], [b"hex", b"--json"],
                              [b"diff", path], [b"diff", b"--json", path], [b"encode"], [b"hex", b"--html"]):
                done = subprocess.run([os.fsencode(NAC), *arguments, path], capture_output=True, timeout=60)
                self.assertIn(done.returncode, (0, 1), done.stderr)
                for output in (done.stdout, done.stderr):
                    for harm in (b"\x1b", b"\xff", b"\xc2\x9b", b"\xe2\x80\xae"):
                        self.assertNotIn(harm, output, arguments)
                if arguments == [b"verify"]:
                    self.assertIn(rb"/\x1b[2Ja\xff\xc2\x9bb\xe2\x80\xae.jsonl:1", done.stdout)

    def test_passwords_are_not_printed(self) -> None:
        urls = ("nats://user:se@c/ret@127.0.0.1:1/prefix", "nats://user:se-c-ret@127.0.0.1:1")  # the first is none
        for arguments in (["doctor"], ["send", "--to", "1", str(SESSION)], ["listen", "--as", "1"], ["monitor", "--duration", "1"],
                          ["record", "-o", "/dev/null", "--duration", "1"], ["bus", "stats", "1"], ["bus", "stats"]):
            for url in urls:
                done = nac(*arguments, "--bus", url)
                self.assertNotEqual(done.returncode, 0, arguments)
                for part in ("se@c", "se-c", "ret@"):
                    self.assertNotIn(part, done.stdout + done.stderr, arguments)


class Doctor(VerbTest):
    def test_leaves_nothing_on_a_server(self) -> None:
        server = shutil.which("nats-server")
        self.assertIsNotNone(server, "nats-server is not installed")
        with tempfile.TemporaryDirectory() as folder, socket.create_server(("127.0.0.1", 0)) as free:
            port = free.getsockname()[1]
            free.close()
            with subprocess.Popen([str(server), "-js", "-sd", folder, "-a", "127.0.0.1", "-p", str(port)],
                                  stderr=subprocess.DEVNULL) as process:
                try:
                    bus = f"nats://127.0.0.1:{port}?prefix=doctor"
                    for _ in range(100):
                        done = nac("doctor", "--as", "9", "--bus", bus)
                        if done.returncode == 0:
                            break
                        time.sleep(0.1)
                    self.assertIn("address: 9, free, at ", done.stdout, done.stderr)
                    sent = nac("send", "--to", "9", "--timeout", "1", "--bus", bus, str(SESSION))
                    self.assert_complains(sent, 3, "to address 9")
                    listener = Running(self, bus, "listen", "--as", "9").wait_for("listening")
                    self.assert_complains(nac("doctor", "--as", "9", "--bus", bus), 3, "looking for address 9")
                    listener.process.kill()
                finally:
                    process.terminate()


class Captures(VerbTest):
    def test_packets_of_another_link_are_counted_and_fail(self) -> None:
        message = pcapng.Message(0x09B58155, bytes.fromhex(PORT["hex"]))
        foreign = pcapng.start(link_type=1) + pcapng.packet(message) * 3
        with tempfile.NamedTemporaryFile(suffix=".pcapng") as file:
            file.write(foreign)
            file.flush()
            for verb in ("decode", "verify", "hex", "info", "replay"):
                self.assert_complains(nac(verb, file.name), 1, f"{file.name}: 3 packets passed over, and none holds a message")
            file.write(pcapng.capture([message]))
            file.flush()
            done = nac("decode", file.name)
            self.assert_complains(done, 0, "passed over 3 packets without a message of the bus")
            self.assertEqual(len(done.stdout.splitlines()), 1)


if __name__ == "__main__":
    unittest.main()
