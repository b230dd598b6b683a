/*
 * Keeps at most one login row, a company and a username, in memory, and reads and writes it as
 * JSON in a fixed table layout. toJson builds the text by hand. loadFromJson accepts an optional
 * kBom prefix, checks the shape, takes only the first row and cuts each value to kFieldSize. Each
 * setter and each load emits changed.
 */
#include "LoginMemTable.h"

#include "SettingsFile.h"
#include "AppError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Written before the JSON by toJson and removed on read when present.
const QByteArray kBom = "\xEF\xBB\xBF";

// A JSON string literal, escaped the way QJsonDocument escapes it.
QByteArray jsonString(const QString &value)
{
    // The value is wrapped in a one-element array and written compact, then the brackets are cut
    // off. For example, a"b becomes ["a\"b"] and then "a\"b", quotes included.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray column(const char *name)
{
    // Each column is declared as a WideString of kFieldSize, the same length the values are cut
    // to.
    return QByteArray(R"({"Name":")") + name + R"(","DataType":"WideString","Size":)"
           + QByteArray::number(LoginMemTable::kFieldSize) + "}";
}

} // namespace

LoginMemTable::LoginMemTable(const QString &name, QObject *parent) : QObject(parent)
{
    setObjectName(name);
}

void LoginMemTable::close()
{
    // Only the open flag changes; the row stays.
    m_open = false;
}

void LoginMemTable::setCompany(const QString &value)
{
    // The first setter creates an empty row, so setting only the company leaves an empty username.
    if (!m_row)
        m_row.emplace();
    m_row->company = value;
    emit changed();
}

void LoginMemTable::setUsername(const QString &value)
{
    if (!m_row)
        m_row.emplace();
    m_row->username = value;
    emit changed();
}

// Member order matters to the readers of this file ("Version" first), so it is written by hand
// rather than through QJsonObject, which sorts its keys.
QByteArray LoginMemTable::toJson() const
{
    QByteArray json = R"({"FDBS":{"Version":16,"Table":{"Name":)" + jsonString(objectName())
                      + R"(,"Columns":[)" + column("company") + "," + column("username") + R"(],"Rows":[)";
    // Without a row, Rows is written as an empty array.
    if (m_row) {
        // Values are cut to kFieldSize, as loadFromJson does, so a value reads back the same as it
        // was written.
        json += R"({"company":)" + jsonString(m_row->company.left(kFieldSize)) + R"(,"username":)"
                + jsonString(m_row->username.left(kFieldSize)) + "}";
    }
    json += "]}}}";
    return kBom + json;
}

void LoginMemTable::saveToFile(const QString &path) const
{
    SettingsFile::write(path, toJson());
}

void LoginMemTable::loadFromFile(const QString &path)
{
    // The row is cleared and changed is emitted before the file is read, so a read or parse that
    // throws leaves listeners seeing an empty row.
    close();
    m_row.reset();
    emit changed();
    loadFromJson(SettingsFile::read(path, kMaxFileSize), path);
}

// Qt's parser speaks English; the operator reads what is wrong, and where.
QString LoginMemTable::jsonErrorText(const QJsonParseError &error)
{
    QString what;
    switch (error.error) {
    case QJsonParseError::IllegalUTF8String: what = QStringLiteral("contine octeti care nu sunt text UTF-8 valid"); break;
    case QJsonParseError::DeepNesting: what = QStringLiteral("are o structura imbricata prea adanc"); break;
    case QJsonParseError::DocumentTooLarge: what = QStringLiteral("este prea mare"); break;
    case QJsonParseError::GarbageAtEnd: what = QStringLiteral("are text in plus dupa sfarsitul datelor JSON"); break;
    case QJsonParseError::UnterminatedObject:
    case QJsonParseError::UnterminatedArray:
    case QJsonParseError::UnterminatedString: what = QStringLiteral("se termina inainte de sfarsitul datelor JSON"); break;
    default: what = QStringLiteral("nu este JSON valid"); break;
    }
    // The offset says where in the file text the parser stopped.
    return QStringLiteral("%1 (la pozitia %2)").arg(what).arg(error.offset);
}

void LoginMemTable::loadFromJson(const QByteArray &data, const QString &origin)
{
    close();
    m_row.reset();
    // The prefix is optional: a file without it parses the same.
    const QByteArray json = data.startsWith(kBom) ? data.mid(kBom.size()) : data;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    auto bad = [&origin](const QString &why) {
        return AppError(QStringLiteral("Fisierul %1 nu poate fi citit: %2").arg(origin, why));
    };
    if (error.error != QJsonParseError::NoError)
        throw bad(jsonErrorText(error));
    // A missing key along the chain gives an undefined value instead of throwing, so a single
    // check below catches any missing part.
    const QJsonValue table = doc.object().value("FDBS").toObject().value("Table");
    const QJsonValue rows = table.toObject().value("Rows");
    if (!table.isObject() || !rows.isArray())
        throw bad(QStringLiteral("nu contine tabela de login"));
    const QJsonArray list = rows.toArray();
    // Only the first row counts; an empty list is valid and leaves no row.
    if (!list.isEmpty()) {
        const QJsonObject row = list.first().toObject();
        const QJsonValue company = row.value("company"), username = row.value("username");
        // A null or missing field reads as an empty string; any other type, such as a number, is
        // refused.
        if (!(company.isString() || company.isNull() || company.isUndefined())
            || !(username.isString() || username.isNull() || username.isUndefined()))
            throw bad(QStringLiteral("randul tabelei de login are alta forma"));
        m_row = Row{company.toString().left(kFieldSize), username.toString().left(kFieldSize)};
    }
    // On success, changed is emitted once the new row is set; a throw exits earlier, with the row
    // already reset.
    emit changed();
}
