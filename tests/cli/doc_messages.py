#!/usr/bin/env python3
"""Every message that docs/mksetup.md quotes is one mksetup prints.

A message is quoted in backticks in the text (`not a setup file: ...`), or
stands on a line of its own in a plain code block beginning "mksetup: ".
Command lines (`mksetup pack ...`), shortened forms with "..." and bits of
syntax are not messages. What a message holds that changes from run to run
(numbers, quoted values, file names and paths, options a user typed) is
cut out; every piece left must be in the text of the sources (their string
literals, joined where the compiler joins them), of the command-line
library that prints its own errors (a message may be made of several of
them), or be the system's own words for an error.

usage: doc_messages.py DOC SOURCE_FOLDER LIBRARY_FOLDER
"""
import os
import pathlib
import re
import sys

COMMANDS = ("pack", "list", "verify", "extract", "help", "[COMMAND]", "--version", "COMMAND")


def quoted_messages(doc):
    text = doc.read_text(encoding="utf-8")
    messages = []
    fences = re.compile(r"^```(\w*)\n(.*?)^```", re.S | re.M)
    for match in fences.finditer(text):
        if match.group(1) == "":
            messages += [line for line in match.group(2).splitlines() if line.startswith("mksetup: ")]
    prose = fences.sub("", text).replace("\n", " ")
    for span in re.findall(r"`([^`]+)`", prose):
        span = re.sub(r"\s+", " ", span)
        words = span.split()
        if len(words) < 3 or "..." in span:
            continue
        if words[0] == "mksetup" and words[1] in COMMANDS:
            continue  # a command line
        if not re.search(r"[a-z]{3}", span):
            continue  # syntax, such as the characters a name may not hold
        if " = " in span:
            continue  # a line of a configuration file
        messages.append(span)
    return messages


def variable(token):
    """Whether a word of a message changes from run to run."""
    bare = token.strip("(),;:[]")
    return (
        bare == ""
        or re.fullmatch(r"[\d][\d.,:%-]*", bare) is not None  # 1455647, 2026-12-11, 80.0
        or bare.startswith("-")  # an option as the user typed it
        or "/" in bare
        or "\\" in bare
        or re.search(r"\w\.\w", bare) is not None  # a file name: data.bin
        or bare.startswith(".")  # .git
    )


def fixed_pieces(message, system_texts):
    message = message.removeprefix("mksetup: ")
    # The system's own words for an error are not the program's text.
    for text in system_texts:
        message = message.replace(text, " \x00 ")
    # Quoted values are the user's or the file's.
    message = re.sub(r'"[^"]*"', " \x00 ", message)
    pieces, current = [], []
    for token in message.split():
        if token == "\x00" or variable(token):
            pieces.append(" ".join(current))
            current = []
        else:
            current.append(token)
    pieces.append(" ".join(current))
    # Punctuation between two parts of a message is often where one
    # literal ends and the next begins.
    out = []
    for piece in pieces:
        out += [p.strip() for p in re.split(r"[;()]", piece)]
    return [p for p in out if len(p) >= 3]


def uncovered(piece, known):
    """What of a piece cannot be made of texts the program has. A message is
    often built of several literals (a clause that names a problem, within a
    sentence): the piece is taken from its start, each time the longest run
    found, and where one run ends and the next begins, a literal of the
    sources must end and another begin."""
    at, seam = 0, False
    while at < len(piece):
        end = len(piece)
        while end > at:
            chunk = piece[at:end].strip()
            last = end == len(piece)
            if (last or not piece[end].isalnum()) and chunk in known:
                ends_literal = last or chunk + '"' in known or chunk + ' "' in known
                begins_literal = not seam or '"' + chunk in known or '" ' + chunk in known
                if ends_literal and begins_literal:
                    break
            end -= 1
        if end == at:
            return piece[at:]
        at, seam = end, True
        while at < len(piece) and piece[at] == " ":
            at += 1
    return ""


def corpus(source_folder, library_folder):
    texts = []
    for folder, patterns in ((source_folder, ("*.cpp", "*.h")), (library_folder, ("*.hpp",))):
        for pattern in patterns:
            for path in sorted(pathlib.Path(folder).rglob(pattern)):
                code = path.read_text(encoding="utf-8", errors="replace")
                # Adjacent literals are one string; escaped quotes are quotes.
                code = re.sub(r'"\s*\n\s*"', "", code)
                texts.append(code.replace('\\"', '"'))
    return "\n".join(texts)


def system_texts():
    texts = {os.strerror(code) for code in range(1, 134)}
    return sorted((text for text in texts if not text.startswith("Unknown error")), key=len, reverse=True)


def main():
    doc, source_folder, library_folder = sys.argv[1:4]
    known = corpus(source_folder, library_folder)
    passed = failed = 0
    messages = quoted_messages(pathlib.Path(doc))
    system = system_texts()
    for message in messages:
        pieces = fixed_pieces(message, system)
        missing = [rest for rest in (uncovered(piece, known) for piece in pieces) if rest]
        if not pieces or missing:
            failed += 1
            print(f"FAIL: {doc} quotes a message mksetup does not print: `{message}`")
            for piece in missing:
                print(f"    no such text in the sources: {piece!r}")
            if not pieces:
                print("    nothing of it is fixed text")
        else:
            passed += 1
    if len(messages) < 10:
        failed += 1
        print(f"FAIL: only {len(messages)} messages found in {doc}; has the way they are quoted changed?")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
