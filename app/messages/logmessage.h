#pragma once
// One row of a message list: what the core logged, with the position in
// the data (bytes or bits) or in a text input (line and column).
#include <QString>

namespace vx {

class LogMessage {
public:
    enum Severity { Unknown = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Verbose = 5, Debug = 6 };

    LogMessage() = default;
    static LogMessage withLine(QString module, int severity, int number, QString text, qint64 line, qint64 column);
    static LogMessage withFilePos(QString module, int severity, int number, QString text, qint64 filePos, bool isBitPos);

    QString module;
    int severity = Unknown; // 1..6, anything else stored as 0
    int messageID = 0;
    QString message;
    qint64 filePos = 0;
    bool isBitPos = false;
    qint64 line = 0;
    qint64 column = 0;

    bool isError() const { return severity == Fatal || severity == Error; }
    QString severityString() const;
    // hexadecimal: format 0, decimal: format 1
    QString position(int format) const;
    // "%@\t%@\t%d\t%@\t%@": position, module, number, severity, text
    QString tabbedLine(int format) const;

private:
    LogMessage(QString fromModule, int ofSeverity, int number, QString text);
};

} // namespace vx
