/*
 * Builds the grid styles from fixed colour numbers and fonts, and puts them together into the one
 * table-view style sheet and word set. style() keeps each colour as the repository stores it and
 * converts it through storedColour. tableViewStyleSheet() calls style() once per role.
 */
#include "GridStyleRepository.h"

#include <QFontDatabase>

QFont GridStyleRepository::styleFont(bool bold)
{
    // The family is chosen on the first call only; later calls reuse it, even if fonts are
    // installed meanwhile.
    static const QString family = [] {
        const QString classic = QStringLiteral("MS Sans Serif");
        if (QFontDatabase::hasFamily(classic))
            return classic;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    font.setBold(bold);
    return font;
}

QColor GridStyleRepository::storedColour(quint32 bgr)
{
    // Red is the lowest byte: 0x123456 gives red 0x56, green 0x34, blue 0x12.
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

GridStyle GridStyleRepository::style(int number)
{
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor navy(0, 0, 128);
    const quint32 cream = 0xF0FBFF;
    GridStyle s;
    // Every case sets all three parts; a nullopt text colour or font leaves that part unset in the
    // style.
    auto set = [&s](quint32 bg, std::optional<QColor> text, std::optional<QFont> font) {
        s.background = storedColour(bg);
        s.textColor = text;
        s.font = font;
    };
    // A number outside 1 to 14 returns the default-constructed style.
    switch (number) {
    case 1: set(cream, std::nullopt, std::nullopt); break;
    case 2: set(16247513, black, styleFont(false)); break;
    case 3: set(16247513, black, std::nullopt); break;
    case 4: set(16511978, black, std::nullopt); break;
    case 5: set(14811135, black, std::nullopt); break;
    case 6: set(14811135, navy, styleFont(true)); break;
    case 7: set(14872561, std::nullopt, std::nullopt); break;
    case 8: set(4707838, black, std::nullopt); break;
    case 9: set(12937777, white, styleFont(true)); break;
    case 10: set(15451300, std::nullopt, std::nullopt); break;
    // Style 11 repeats style 8, 12 repeats 10 and 13 repeats 6: the same numbers give the same
    // settings.
    case 11: set(4707838, black, std::nullopt); break;
    case 12: set(15451300, std::nullopt, std::nullopt); break;
    case 13: set(14811135, navy, styleFont(true)); break;
    case 14: set(12937777, white, std::nullopt); break;
    default: break;
    }
    return s;
}

GridStyleSheet GridStyleRepository::tableViewStyleSheet()
{
    using Role = GridStyleSheet::Role;
    GridStyleSheet sheet;
    // Roles take styles by repository number, not in role order: the incremental search uses 11
    // and the footer uses 6.
    sheet.setStyle(Role::Background, style(1));
    sheet.setStyle(Role::Content, style(2));
    sheet.setStyle(Role::ContentEven, style(3));
    sheet.setStyle(Role::ContentOdd, style(4));
    sheet.setStyle(Role::FilterBox, style(5));
    sheet.setStyle(Role::IncSearch, style(11));
    sheet.setStyle(Role::Footer, style(6));
    sheet.setStyle(Role::Group, style(7));
    sheet.setStyle(Role::GroupByBox, style(8));
    sheet.setStyle(Role::Header, style(9));
    sheet.setStyle(Role::Inactive, style(10));
    sheet.setStyle(Role::Indicator, style(12));
    sheet.setStyle(Role::Preview, style(13));
    sheet.setStyle(Role::Selection, style(14));
    return sheet;
}

GridWords GridStyleRepository::tableViewWords()
{
    GridWords words;
    // The words are fixed Romanian text; no translation is looked up.
    words.empty = QStringLiteral("(gol)");
    words.filled = QStringLiteral("(completat)");
    words.atLeast = QStringLiteral(">= ");
    words.yes = QStringLiteral("Da");
    words.no = QStringLiteral("Nu");
    return words;
}
