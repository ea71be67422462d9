#pragma once

#include "checkstatus.h"
#include "leadingnumber.h"
#include "thresholdrange.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What is checked of a reply's fields, and the verdict, as monitoring plugins
// judge values. A field is known by its position among the reply's fields
// (0 here; 1 on the command line) and, where --names gives one, its name.

// The "field" of a threshold on the station's clock offset (--time-field),
// which is no field of the reply.
inline constexpr int kClockOffsetField = -2;

struct FieldCheck
{
    enum class Kind { Warning, Critical, Expect };

    Kind kind = Kind::Warning;
    int field = 0;
    ThresholdRange range; // Warning and Critical
    QString expected;     // Expect
};

// "battery", or "field 5" where the field has no name.
QString fieldLabel(int field, const QStringList &names);

struct Judgement
{
    QueryStatus status = QueryStatus::Ok;
    QStringList reasons; // the worst first

    // The reasons on one line. Monitoring engines turn ';' into ':' in a
    // status line: no ';' here.
    QString summary() const { return reasons.join(QStringLiteral(" / ")); }
};

// The worst of two states, as monitoring plugins rank them (their
// max_state_alt): CRITICAL, then WARNING, then UNKNOWN, then OK. A value
// past a threshold outranks a check that could not be made.
QueryStatus worseStatus(QueryStatus a, QueryStatus b);

Judgement judgeFields(const QStringList &fields, const QList<FieldCheck> &checks, const QStringList &names);
