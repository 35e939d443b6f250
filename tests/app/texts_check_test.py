#!/usr/bin/env python3
"""The text check on small sources: each case is one file of a made-up app/
folder and the fragments its report must hold (none: the file passes).

Usage: texts_check_test.py LUPDATE
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texts_check  # noqa: E402

HEADER = """#include <QCoreApplication>
#include <QLabel>
#include <QObject>
namespace vx {
class Panel : public QObject {
    Q_OBJECT
public:
    void build(QLabel *label);
};
"""

CASES = [
    ("tr in a QObject class", """
void Panel::build(QLabel *label) { label->setText(tr("Stop")); label->setAccessibleName(tr("Progress")); }
""", []),
    ("the fixed context in a free function, table entries marked", """
const char *const kTitles[] = {QT_TRANSLATE_NOOP("VantorixIt", "Hex"), QT_TRANSLATE_NOOP("VantorixIt", "Octal")};
QString title(int i) { return QCoreApplication::translate("VantorixIt", kTitles[i]); }
void Panel::build(QLabel *label) { label->setText(title(0) + QStringLiteral(" / ")); }
""", []),
    ("a text split over lines is one text", """
void Panel::build(QLabel *label)
{
    label->setToolTip(tr("Position to go to. "
                         "Simple formulas can be computed."));
}
""", []),
    ("setting keys and shortcuts are no texts", """
void Panel::build(QLabel *label) { label->setText(settings.value(QStringLiteral("LineOffsetFormat")).toString()); }
""", []),
    ("a bare literal in a setter", """
void Panel::build(QLabel *label) { label->setText(QStringLiteral("Selection: -")); }
""", ['"Selection: -" shown by setText']),
    ("a bare accessible name", """
void Panel::build(QLabel *label) { label->setAccessibleName(QStringLiteral("Hex view")); }
""", ['"Hex view" shown by setAccessibleName']),
    ("a bare literal in a constructor", """
void Panel::build(QLabel *) { auto *l = new QLabel(QStringLiteral("Grammar:")); }
""", ['"Grammar:" shown by QLabel']),
    ("a bare alert text", """
void Panel::build(QLabel *) { Alert alert; alert.title = QStringLiteral("Save As"); alert.buttons = {tr("OK")}; }
""", ['"Save As" shown by title']),
    ("a literal beside a marked one in the same argument", """
void Panel::build(QLabel *label) { label->setText(tr("Results") + QStringLiteral(" results.")); }
""", ['" results." shown by setText']),
    ("a private helper around translate", """
namespace { QString L(const char *key) { return QCoreApplication::translate("VantorixIt", key); } }
void Panel::build(QLabel *label) { label->setText(L("Status")); }
""", ["a wrapper around translate()", '"Status" shown by setText']),
    ("another context", """
void Panel::build(QLabel *label) { label->setText(QCoreApplication::translate("Localizable", "Status")); }
""", ['translate with a context other than "VantorixIt"']),
    ("a printf conversion", """
void Panel::build(QLabel *label) { label->setText(tr("Save %lld bytes to disk")); }
""", ["printf conversion"]),
    ("tr of a table entry", """
const char *const kTitles[] = {QT_TRANSLATE_NOOP("VantorixIt", "Hex")};
void Panel::build(QLabel *label) { label->setText(tr(kTitles[0])); }
""", ["tr() of a variable"]),
    ("tr outside any class", """
QString title() { return tr("Untitled"); }
""", ["lupdate:"]),
]


def main():
    lupdate = sys.argv[1]
    failures = []
    for name, body, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            app = os.path.join(root, "app")
            os.makedirs(app)
            with open(os.path.join(app, "panel.cpp"), "w", encoding="utf-8") as f:
                f.write(HEADER + body + "} // namespace vx\n")
            problems = texts_check.check(lupdate, app, os.path.join(root, "work"))
        report = "\n".join(problems)
        if not expected and problems:
            failures.append(f"{name}: expected no problem, got:\n{report}")
        for fragment in expected:
            if fragment not in report:
                failures.append(f"{name}: expected \"{fragment}\" in:\n{report or '(no problem)'}")
    for f in failures:
        print(f)
    print("ok" if not failures else f"{len(failures)} case(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
