#!/usr/bin/env python3
"""Makes the fonts Цифмиг embeds, resources/fonts/*.ttf and *.otf, from the full fonts in
resources/fonts/source/, each cut down to the characters it can be asked to show: the faces of
the entries and of the author's name and addresses keep Russian and Western European letters,
digits, punctuation and the common symbols, the faces of the program's own texts (the title,
the verdicts, the number, the year) Russian and Basic Latin. A character outside a subset falls
back to the desktop's fonts. Outlines, hinting, metrics and the default layout features of the
kept characters are those of the full fonts, so the windows look the same; the program embeds
a fifth of the data.

The Liberation fonts' licence reserves their name for the original fonts, so their subsets are
renamed (Tsifmig Sans, Tsifmig Serif); every subset says in its version string that it is one.
Needs fontTools (Debian package python3-fonttools). Run it again after changing a source font
or the character sets; the same sources always give the same bytes.
"""
import pathlib
import sys

try:
    from fontTools import subset
    from fontTools.ttLib import TTFont
except ImportError:
    sys.exit("subset-fonts.py: fontTools not found (Debian package python3-fonttools)")

ROOT = pathlib.Path(__file__).resolve().parent.parent
FONTS = ROOT / "resources" / "fonts"
SOURCE = FONTS / "source"

# What a user types and what the build's author settings hold: Russian and Western European
# letters, digits, punctuation and the common symbols.
ANY_TEXT = [
    (0x0020, 0x007E),  # Basic Latin
    (0x00A0, 0x017F),  # Latin-1 Supplement, Latin Extended-A
    (0x0400, 0x045F),  # Cyrillic, Russian and its neighbours
    (0x0490, 0x0491),  # Ґ ґ
    (0x2010, 0x2027),  # dashes, quotation marks, bullet, ellipsis
    (0x2030, 0x203A),  # per mille, primes, angle quotation marks
    (0x20AC, 0x20AC),  # euro sign
    (0x2116, 0x2116),  # numero sign
    (0x2122, 0x2122),  # trade mark sign
]
# The program's own texts: Russian, Latin letters and digits.
OWN_TEXT = [
    (0x0020, 0x007E),  # Basic Latin
    (0x00A0, 0x00A0),  # no-break space
    (0x0401, 0x0401),  # Ё
    (0x0410, 0x044F),  # А to я
    (0x0451, 0x0451),  # ё
    (0x2013, 0x2014),  # dashes
    (0x201C, 0x201E),  # quotation marks
    (0x2026, 0x2026),  # ellipsis
    (0x00AB, 0x00AB),  # «
    (0x00BB, 0x00BB),  # »
]

# Source file, subset file, characters, new family name (None keeps the name). The sans face
# shows the entries and the author's addresses, the serif italic the author's name; the others
# show only the program's own texts (the title, the verdicts, the number, the year).
FONT_FILES = [
    ("LiberationSans-Regular.ttf", "TsifmigSans-Regular.ttf", ANY_TEXT, "Tsifmig Sans"),
    ("LiberationSerif-Regular.ttf", "TsifmigSerif-Regular.ttf", OWN_TEXT, "Tsifmig Serif"),
    ("LiberationSerif-Italic.ttf", "TsifmigSerif-Italic.ttf", ANY_TEXT, "Tsifmig Serif"),
    ("Z003-MediumItalic.otf", "Z003-MediumItalic.otf", OWN_TEXT, None),
    ("EBGaramond12-Italic.otf", "EBGaramond12-Italic.otf", OWN_TEXT, None),
]


def rename(font, family):
    """Gives a font a new family name wherever the name table names it."""
    style = font["name"].getDebugName(2)
    postscript = family.replace(" ", "") + "-" + style.replace(" ", "")
    full = family if style == "Regular" else family + " " + style
    names = {1: family, 3: "Tsifmig subset: " + postscript, 4: full, 6: postscript}
    for record in font["name"].names:
        if record.nameID in names:
            record.string = names[record.nameID]
        elif record.nameID in (16, 21):
            record.string = family


def mark_as_subset(font):
    """Notes in the version string that the font is a modified, cut-down version."""
    for record in font["name"].names:
        if record.nameID == 5:
            record.string = record.toUnicode().strip() + "; subset for Tsifmig"


def main():
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.drop_tables += ["FFTM"]
    options.glyph_names = False
    for source, target, ranges, family in FONT_FILES:
        characters = [c for first, last in ranges for c in range(first, last + 1)]
        font = TTFont(SOURCE / source, recalcTimestamp=False)
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=characters)
        subsetter.subset(font)
        mark_as_subset(font)
        if family:
            rename(font, family)
        # The source's own timestamp, so that the bytes depend on the source alone.
        font.save(FONTS / target)
        before = (SOURCE / source).stat().st_size
        print(f"{target}: {before} -> {(FONTS / target).stat().st_size} bytes")


if __name__ == "__main__":
    main()
