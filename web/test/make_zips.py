"""Zips as users bring them, for the page's tests: names as Japanese
Windows writes them (Shift_JIS, no UTF-8 flag) and as others do, names that
clash or climb out of their folder, a member twice, and a zip bomb.

Usage: python3 make_zips.py IMAGE.d88 OUT_FOLDER
"""
import sys
import warnings
import zipfile


class ShiftJisName(zipfile.ZipInfo):
    """A member whose name is written in Shift_JIS without the UTF-8 flag."""

    def _encodeFilenameFlags(self):
        return self.filename.encode('cp932'), self.flag_bits


def main():
    image, out = sys.argv[1], sys.argv[2]
    with open(image, 'rb') as f:
        data = f.read()
    with zipfile.ZipFile(out + '/names.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        for name in ['a:b.d88', 'a_b.d88', '.', 'x/..', '../../evil.d88', 'sub/../../../up.d88', 'twice.d88']:
            z.writestr(name, data)
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')  # a name twice is what is tested
            z.writestr('twice.d88', data[:100] + data[100:])
        z.writestr(ShiftJisName('ディスク/ゲーム.d88'), data)
        z.writestr('ユーティリティ.d88', data)  # UTF-8, flagged
    # Four members of 1000 MiB of zeros: 4 MB of zip.
    chunk = bytes(1024 * 1024)
    with zipfile.ZipFile(out + '/bomb.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for n in range(4):
            with z.open('bomb-%d.d88' % n, 'w', force_zip64=True) as member:
                for _ in range(1000):
                    member.write(chunk)


if __name__ == '__main__':
    main()
