/*
 * Bounds long texts for display and notes their full length.
 */
#include "ShortText.h"

QString ShortText::of(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    // A limit of 10 with a high surrogate at index 9 keeps only 9 characters.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut)
        + QStringLiteral(" [...]\n\n(Mesajul a fost scurtat: avea %1 de caractere, sunt afisate primele %2.)")
              .arg(text.size())
              .arg(cut);
}
