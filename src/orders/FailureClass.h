#pragma once

#include <QString>
#include <QStringView>

// Why an order failed to import, as far as it decides what happens to the order next.
enum class FailureClass {
    // It names a shop code that no article stands for: it waits for the operator's mapping, and is
    // tried again once a mapping mends it.
    WaitsForMapping,
    // It cannot succeed as it was sent (no products, unreadable data, a refusal of the ERP): it is
    // not tried again by the unattended sync until the operator acts.
    NeedsAttention,
    // The connection was lost, or a lock or statement time-out ended the attempt: it may pass on its
    // own, and is tried again at the next runs, a bounded number of times.
    Transient,
};

// The class as the import history keeps it (log_kalvora_import.clasa), both ways.
inline QString failureClassName(FailureClass failureClass)
{
    switch (failureClass) {
    case FailureClass::WaitsForMapping: return QStringLiteral("asteapta_asociere");
    case FailureClass::NeedsAttention: return QStringLiteral("necesita_interventie");
    case FailureClass::Transient: return QStringLiteral("tranzitorie");
    }
    return QStringLiteral("necesita_interventie");
}

// Anything the history holds that is no other class needs the operator.
inline FailureClass failureClassFromName(QStringView name)
{
    if (name == failureClassName(FailureClass::WaitsForMapping))
        return FailureClass::WaitsForMapping;
    if (name == failureClassName(FailureClass::Transient))
        return FailureClass::Transient;
    return FailureClass::NeedsAttention;
}
