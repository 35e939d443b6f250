/*
 * Builds the rows of a message list and turns them into text for display and copying. Both
 * factories go through the private constructor, which normalises the severity, and then fill in
 * one kind of position. position() chooses between the two kinds, and tabbedLine() joins
 * everything.
 */
#include "messages/logmessage.h"

namespace vx {

namespace {
int validSeverity(int s)
{
    return s >= LogMessage::Fatal && s <= LogMessage::Debug ? s : LogMessage::Unknown;
}
} // namespace

LogMessage::LogMessage(QString fromModule, int ofSeverity, int number, QString text)
    : module(std::move(fromModule)), severity(validSeverity(ofSeverity)), messageID(number), message(std::move(text))
{
}

LogMessage LogMessage::withLine(QString module, int severity, int number, QString text, qint64 line, qint64 column)
{
    LogMessage m(std::move(module), severity, number, std::move(text));
    m.line = line;
    m.column = column;
    return m;
}

LogMessage LogMessage::withFilePos(QString module, int severity, int number, QString text, qint64 filePos,
                                   bool isBitPos)
{
    LogMessage m(std::move(module), severity, number, std::move(text));
    m.filePos = filePos;
    m.isBitPos = isBitPos;
    return m;
}

QString LogMessage::severityString() const
{
    static const char *const names[] = {"UNKNOWN", "FATAL", "ERROR", "WARNING", "INFO", "VERBOSE", "DEBUG"};
    // The severity field is public and may have changed since construction, so it is checked again
    // before it indexes the array.
    return QString::fromLatin1(names[validSeverity(severity)]);
}

QString LogMessage::position(int format) const
{
    const bool hex = format == 0;
    // A line or column other than 0 wins over the file position and ignores the format.
    if (line != 0 || column != 0)
        return QStringLiteral("%1:%2").arg(line).arg(column);
    auto number = [hex](qint64 n) {
        return hex ? QStringLiteral("0x") + QString::number(quint64(n), 16).toUpper().rightJustified(2, QLatin1Char('0'))
                   : QString::number(n);
    };
    if (isBitPos) {
        const qint64 byte = filePos / 8;
        const qint64 bit = filePos % 8;
        // Bit position 83 gives "0x0A:3" in hexadecimal and "10:3" in decimal; 80 falls on a byte
        // boundary and gives just "0x0A".
        return bit == 0 ? number(byte) : number(byte) + QLatin1Char(':') + QString::number(bit);
    }
    return number(filePos);
}

QString LogMessage::tabbedLine(int format) const
{
    // One arg() call with all five strings replaces in a single pass, so a "%1" inside the message
    // text stays as it is.
    return QStringLiteral("%1\t%2\t%3\t%4\t%5")
        .arg(position(format), module, QString::number(messageID), severityString(), message);
}

} // namespace vx
