"""Opens an archive with Python's zipfile, tests every entry's CRC-32, and compares each entry with the file
or folder of the same name under the expected folder. Prints the entry names in archive order."""
import os
import sys
import zipfile


def main():
    archive, expected = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            sys.exit("bad CRC-32 or data in entry " + bad)
        for info in z.infolist():
            path = os.path.join(expected, info.filename)
            if info.is_dir():
                if not os.path.isdir(path):
                    sys.exit("folder entry without a folder: " + info.filename)
            else:
                with open(path, "rb") as f:
                    if z.read(info) != f.read():
                        sys.exit("content differs: " + info.filename)
            print(info.filename)


main()
