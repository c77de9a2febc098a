# SPDX-License-Identifier: Apache-2.0
# What holds for every verb of the tool, and the verbs that neither convert nor inspect messages.
import json
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from drive import MESSAGES, NAC, PORT, ROOT, SESSION, VerbTest, lines, nac, verbs

VERBS = verbs()


class EveryVerb(VerbTest):
    def test_has_one_source_file(self) -> None:
        sources = {path.stem for path in (ROOT / "tool/verbs").glob("*.cpp")}
        self.assertEqual({verb.replace(" ", "_") for verb in VERBS}, sources)

    def test_is_listed_in_one_table(self) -> None:
        # Files that name most verbs as words of code: strings, functions or source files. Tests use verbs.
        def lists_verbs(text: str) -> bool:
            named = [verb for verb in VERBS if re.search(rf"""["'/_ ]{verb.replace(" ", "_")}(["'(,]|\.cpp)""", text)]
            return len(named) > len(VERBS) // 2

        code = [path for pattern in ("*.h", "*.cpp", "*.py", "*.txt", "*.cmake", "*.in", "*.sh", "dev")
                for path in ROOT.rglob(pattern) if path.relative_to(ROOT).parts[0] not in ("build", "tests")]
        self.assertGreater(len(code), 100)
        self.assertEqual([path.relative_to(ROOT) for path in code if lists_verbs(path.read_text())],
                         [pathlib.Path("tool/commands.h")])

    def test_helps_and_has_json_with_a_schema(self) -> None:
        for verb in VERBS:
            names = verb.split()
            done = nac(*names, "--help")
            self.assert_done(done, 0)
            self.assertIn("--json", done.stdout, verb)
            self.assertTrue((ROOT / f"docs/schemas/{'-'.join(names)}.json").exists(), verb)

    def test_refuses_what_it_does_not_know(self) -> None:
        for verb in VERBS:
            done = nac(*verb.split(), "--nonsense")
            self.assertEqual((done.returncode, done.stdout), (2, ""), verb)
            self.assertIn("--help", done.stderr)

    def test_output_that_cannot_be_written_is_3(self) -> None:
        session = str(SESSION)
        encoded = nac("encode", session).stdout
        with tempfile.NamedTemporaryFile("w", suffix=".jsonl") as file:
            file.write(encoded)
            file.flush()
            for arguments in (["types"], ["describe", "Nac_SetPortMsg"], ["decode", file.name], ["encode", session],
                              ["verify", file.name], ["hex", file.name], ["hex", "--html", file.name],
                              ["diff", file.name, "/dev/null"], ["random"], ["completion", "bash"], ["dissector"],
                              ["bench", "--time", "0.01", "--runs", "1", session]):
                with open("/dev/full", "w") as full:
                    done = subprocess.run([NAC, *arguments], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
                self.assertEqual(done.returncode, 3, arguments)
                self.assertRegex(done.stderr, r"nac: .*(No space|cannot be written)")

    def test_missing_files_are_3(self) -> None:
        for verb in ("decode", "encode", "verify", "hex", "assemble", "exchange", "replay", "info", "bench"):
            self.assert_complains(nac(verb, "/nowhere/file"), 3, "/nowhere/file: No such file")
        self.assert_complains(nac("diff", "/nowhere/file", "/dev/null"), 3, "/nowhere/file")


class TypesAndDescribe(VerbTest):
    def test_json(self) -> None:
        types = self.read("types", nac("types", "--json").stdout)
        self.assertEqual({each["name"] for each in types}, MESSAGES)
        tables = {field["table"] for shape in types for field in shape["fields"]} - {None}
        described = self.read("describe", nac("describe", "--json", *sorted(tables)).stdout)
        self.assertEqual({shape["name"] for shape in described}, tables)

    def test_the_image_map_is_where_the_image_has_its_fields(self) -> None:
        checked = 0
        for shape in self.read("types", nac("types", "--json").stdout):
            if shape["image_bytes"] is None:
                continue
            given = lines({"type": shape["name"], "record": {}})
            (message,) = self.read("hex", nac("hex", "--json", "-", given=nac(
                "encode", "--layout", "image", "-", given=given).stdout).stdout)
            self.assertEqual((message["bytes"], message["layout"]), (shape["image_bytes"], "image"))
            at = {each["path"]: each["at"] for each in message["ranges"] if each["part"] in ("scalar", "reference")}
            vtable = next(each["at"] for each in message["ranges"] if each["part"] == "vtable length" and each["path"] == "")
            self.assertEqual(vtable, shape["image_vtable_offset"])
            slots = {each["path"]: each["at"] for each in message["ranges"] if each["part"] == "slot"}
            for field in shape["fields"]:
                self.assertEqual(at[field["name"]], field["image_offset"], (shape["name"], field["name"]))
                self.assertEqual(slots[field["name"]], vtable + field["slot"])
                checked += 1
        self.assertGreater(checked, 100)


class Random(VerbTest):
    def test_a_seed_is_a_series(self) -> None:
        first = nac("random", "--seed", "7", "--count", "200")
        self.assert_done(first, 0)
        self.assertEqual(first.stdout, nac("random", "--seed", "7", "--count", "200").stdout)
        self.assertNotEqual(first.stdout, nac("random", "--seed", "8", "--count", "200").stdout)
        rows = self.read("random", first.stdout)
        self.assertEqual({row["type"] for row in rows}, MESSAGES)

    def test_the_library_takes_every_record(self) -> None:
        records = nac("random", "--count", "400", "--seed", "11").stdout
        for layout in ("compact", "sent"):
            decoded = nac("decode", "-", given=nac("encode", "--layout", layout, "-", given=records).stdout)
            self.assert_done(decoded, 0)
            self.assertEqual([row["record"] for row in map(json.loads, decoded.stdout.splitlines())],
                             [row["record"] for row in map(json.loads, records.splitlines())])

    def test_fillings(self) -> None:
        def scalars(filling: str) -> set[int]:
            done = nac("random", "--type", "Nac_UserTableHitMsg", "--filling", filling, "--count", "50")
            return {value for row in self.read("random", done.stdout) for value in row["record"].values()
                    if isinstance(value, int)}

        self.assertEqual(scalars("zero"), {0})
        self.assertNotIn(0, scalars("rich"))
        self.assertIn(0, scalars("sparse"))
        self.assertIn(2**32 - 1, scalars("extreme"))

    def test_bounds(self) -> None:
        self.assert_done(nac("random", "--count", "0"), 0)
        (row,) = self.read("random", nac("random", "--type", "Nac_UserDataFlowMsg", "--filling", "rich", "--elements",
                                         "0", "--count", "1").stdout)
        self.assertEqual(row["record"], {"f0": []})
        self.assert_complains(nac("random", "--type", "Nac_Nothing"), 2, "is not a message type")
        self.assert_complains(nac("random", "--filling", "nonsense"), 2, "--filling")


class Bench(VerbTest):
    def test_times_each_type_that_is_given(self) -> None:
        done = nac("bench", "--json", "--time", "0.1", "--runs", "3", str(SESSION))
        self.assert_done(done, 0)
        rows = self.read("bench", done.stdout)
        self.assertEqual((len(rows), sum(row["records"] for row in rows)), (25, 29))
        for row in rows:
            for times in (row["pack"], row["unpack"]):
                self.assertLessEqual(times["least_ns"], times["median_ns"])
                self.assertLessEqual(times["median_ns"], times["most_ns"])
        text = nac("bench", "--time", "0.1", "--runs", "1", str(SESSION)).stdout
        self.assertEqual(len(text.splitlines()), 26)

    def test_bad_and_empty_input(self) -> None:
        self.assert_complains(nac("bench", "-", given="{"), 1, "not JSON")
        self.assert_complains(nac("bench", "-", given=lines({"type": "Nac_SetPortMsg", "record": {"f9": 1}})), 1,
                              "has no such field")
        done = nac("bench", "--json", "-")
        self.assert_done(done, 0)
        self.assertEqual(done.stdout, "")


class BusVerbs(VerbTest):
    def test_json_of_verbs_that_use_the_bus(self) -> None:
        self.read("exchange", nac("exchange", "--json", str(SESSION)).stdout)
        with tempfile.TemporaryDirectory() as folder:
            url = f"ipc://{folder}/bus"
            listener = subprocess.Popen([NAC, "listen", "--bus", url, "--as", "2", "--json", "--timeout", "20"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                self.assertIn("listening at address 2", listener.stderr.readline())
                sent = nac("send", "--bus", url, "--to", "2", "--json", str(SESSION))
                self.assertEqual(sent.returncode, 0, sent.stderr)
                (summary,) = self.read("send", sent.stdout)
                self.assertEqual((summary["to"], summary["sent_messages"], summary["lost_batches"]), (2, 29, 0))
            finally:
                listener.terminate()
                heard = listener.communicate(timeout=30)[0]
            self.assertEqual(len(self.read("listen", heard)), 29)

    def test_doctor(self) -> None:
        done = nac("doctor", "--bus", "loop:", "--as", "5", "--json")
        self.assert_done(done, 0)
        (report,) = self.read("doctor", done.stdout)
        self.assertEqual((report["bus"], report["address"], len(report["hooks"])), ("loop:", 5, 5))
        done = nac("doctor", "--json", NAC)
        self.assert_done(done, 0)
        (report,) = self.read("doctor", done.stdout)
        self.assertEqual({hook["state"] for hook in report["hooks"]}, {"exported"})
        self.assert_complains(nac("doctor", "/nowhere/file"), 3, "/nowhere/file")


class Server(VerbTest):
    """A server of NATS, to which verbs only look."""

    def test_looking_makes_nothing_and_shows_no_password(self) -> None:
        with socket.socket() as free, tempfile.TemporaryDirectory() as folder:
            free.bind(("127.0.0.1", 0))
            port = free.getsockname()[1]
            free.close()
            with subprocess.Popen(["nats-server", "-js", "-a", "127.0.0.1", "-p", str(port), "-sd", folder],
                                  stderr=subprocess.DEVNULL) as server:
                try:
                    self.look(f"nats://device:secret@127.0.0.1:{port}?state={folder}")
                finally:
                    server.terminate()

    def look(self, url: str) -> None:
        for _ in range(100):
            doctor = nac("doctor", "--bus", url, "--as", "5")
            if doctor.returncode == 0:
                break
            time.sleep(0.1)
        self.assert_done(doctor, 0)
        stats = nac("bus", "stats", "--bus", url, "5")
        sent = nac("send", "--bus", url, "--as", "1", "--to", "5", "--timeout", "0.2", str(SESSION))
        self.assert_complains(sent, 3, "no bus is open at the address")
        for done in (doctor, stats, sent):
            self.assertNotIn("secret", done.stdout + done.stderr)


class Completion(VerbTest):
    def complete(self, *words: str) -> set[str]:
        """What bash offers for the last of the words."""
        quoted = " ".join(f"'{word}'" for word in ("nac", *words))
        script = f"""source <({NAC} completion bash)
            COMP_WORDS=({quoted}); COMP_CWORD={len(words)}; _nac; printf '%s\\n' "${{COMPREPLY[@]}}" """
        done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, cwd=ROOT, timeout=60)
        self.assertEqual(done.stderr, "")
        return set(done.stdout.split())

    def test_bash_offers_what_the_command_line_takes(self) -> None:
        self.assertEqual(self.complete("ver"), {"verify"})
        self.assertEqual({word for word in self.complete("") if not word.startswith("-")}, {verb.split()[0] for verb in VERBS})
        self.assertEqual(self.complete("bus", ""), {"list", "remove", "stats", "-h", "--help"})
        self.assertLessEqual({"--timeout", "--json"}, self.complete("bus", "stats", "--"))
        self.assertEqual(self.complete("encode", "--layout", ""), {"compact", "image", "sent"})
        self.assertEqual(self.complete("decode", "--type", "Nac_SetP"), {"Nac_SetPortMsg"})
        self.assertEqual(self.complete("describe", "Nac_SetP"), {"Nac_SetPortMsg"})
        self.assertEqual(self.complete("hex", "READ"), {"README.md"})
        self.assertEqual(self.complete("hex", "-o", "READ"), {"README.md"})
        self.assertEqual(self.complete("completion", ""), {"bash", "zsh", "fish", "-h", "--help", "-o", "--output", "--json"})

    def test_every_option_of_help_is_offered(self) -> None:
        for verb in VERBS:
            for option in re.findall(r"^  (?:-\w,)?(--[\w-]+)", nac(*verb.split(), "--help").stdout, re.M):
                self.assertIn(option, self.complete(*verb.split(), "--"), verb)

    def test_zsh_and_fish_read_their_scripts(self) -> None:
        for shell, offered in (("zsh", "_nac_bus_stats"), ("fish", "")):
            self.assertIsNotNone(shutil.which(shell), f"{shell} is not installed")
            done = nac("completion", shell)
            self.assert_done(done, 0)
            with tempfile.TemporaryDirectory() as folder:
                path = pathlib.Path(folder) / "_nac"
                path.write_text(done.stdout)
                checked = subprocess.run([shell, "-n", str(path)], capture_output=True, text=True, timeout=60)
                self.assertEqual((checked.returncode, checked.stderr), (0, ""), shell)
            self.assertIn(offered, done.stdout)
        script = nac("completion", "fish").stdout

        def fish(line: str) -> set[str]:
            command = script + f"\ncomplete -C '{line}'\n"
            shown = subprocess.run(["fish", "-c", command], capture_output=True, text=True, cwd=ROOT, timeout=60)
            self.assertEqual(shown.returncode, 0, shown.stderr)
            return {row.split("\t")[0] for row in shown.stdout.splitlines()}

        self.assertEqual(fish("nac "), {verb.split()[0] for verb in VERBS})
        self.assertEqual(fish("nac encode --layout "), {"compact", "image", "sent"})
        self.assertEqual(fish("nac bus "), {"list", "remove", "stats"})
        self.assertIn("--timeout", fish("nac bus stats --t"))

    def test_json_and_wrong_shells(self) -> None:
        (row,) = self.read("completion", nac("completion", "--json", "zsh").stdout)
        self.assertEqual(row["script"], nac("completion", "zsh").stdout)
        self.assert_complains(nac("completion", "csh"), 2, "csh")
        self.assert_complains(nac("completion"), 2, "SHELL")


class Manual(VerbTest):
    def test_every_format_is_described(self) -> None:
        text = (ROOT / "docs/tool.md").read_text()
        for word in ("lines", "raw", "hex", "prefixed", "tagged", "compact", "image", "sent"):
            self.assertIn(f"`{word}`", text)


if __name__ == "__main__":
    unittest.main()
