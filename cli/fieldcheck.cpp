/*
 * Judges a reply against the configured checks and gives one state with its reasons. judgeFields
 * turns each check that fails or cannot be made into a finding, drops warnings that a critical
 * finding on the same field makes redundant, sorts the rest worst first and folds them into a
 * Judgement. The ranking in severity drives both the sort and worseStatus, so the first reason
 * always belongs to the final state.
 */
#include "fieldcheck.h"

#include "leadingnumber.h"
#include "readabletext.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

int severity(QueryStatus status)
{
    switch (status) {
    case QueryStatus::Ok: return 0;
    case QueryStatus::Unknown: return 1;
    case QueryStatus::Warning: return 2;
    case QueryStatus::Critical: return 3;
    }
    // Reached only by a value outside the enum, which then ranks as a warning.
    return 2;
}

QString stateWord(FieldCheck::Kind kind)
{
    return kind == FieldCheck::Kind::Critical ? QStringLiteral("critical") : QStringLiteral("warning");
}

} // namespace

QString fieldLabel(int field, const QStringList &names)
{
    // value() gives an empty string past the end of names, so a short or empty list will do:
    // position 4 without a name becomes "field 5".
    const QString name = names.value(field);
    return name.isEmpty() ? QStringLiteral("field %1").arg(field + 1) : name;
}

QueryStatus worseStatus(QueryStatus a, QueryStatus b)
{
    return severity(b) > severity(a) ? b : a;
}

Judgement judgeFields(const QStringList &fields, const QList<FieldCheck> &checks, const QStringList &names)
{
    struct Finding
    {
        QueryStatus status;
        int field;
        QString reason;
    };
    QList<Finding> findings;
    for (const FieldCheck &check : checks) {
        const QString label = fieldLabel(check.field, names);
        // Only the upper end is tested, so a negative position must not get here:
        // FleetQuery::judgeReply replaces kClockOffsetField by a real position first.
        if (check.field >= fields.size()) {
            findings.append(
                {QueryStatus::Unknown, check.field,
                 QStringLiteral("%1 is not in the reply, which has %2 fields").arg(label).arg(fields.size())});
            continue;
        }
        const QString &text = fields.at(check.field);
        if (check.kind == FieldCheck::Kind::Expect) {
            if (text != check.expected)
                findings.append({QueryStatus::Critical, check.field,
                                 QStringLiteral("%1 is %2, not %3").arg(label, quoted(text), quoted(check.expected))});
            continue;
        }
        const std::optional<LeadingNumber> number = leadingNumber(text);
        if (!number) {
            findings.append({QueryStatus::Unknown, check.field,
                             QStringLiteral("%1 is %2, which has no number to compare with %3")
                                 .arg(label, quoted(text), check.range.text)});
            continue;
        }
        if (!check.range.alerts(number->value))
            continue;
        findings.append(
            {check.kind == FieldCheck::Kind::Critical ? QueryStatus::Critical : QueryStatus::Warning, check.field,
             QStringLiteral("%1 %2 (%3 %4)")
                 .arg(label, numberText(number->value), stateWord(check.kind), check.range.why(number->value))});
    }
    // A field past its critical threshold is past its warning one too: say it once.
    QList<int> criticalFields;
    // Collected before anything is removed, because a field's critical check may come after its
    // warning one. A failed Expect counts as critical here too.
    for (const Finding &finding : findings) {
        if (finding.status == QueryStatus::Critical)
            criticalFields.append(finding.field);
    }
    findings.removeIf([&criticalFields](const Finding &finding) {
        return finding.status == QueryStatus::Warning && criticalFields.contains(finding.field);
    });
    // Stable, so findings of equal rank keep the order of the checks. An unknown on field 3
    // followed by a critical on field 0 comes out as critical, unknown.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding &a, const Finding &b) { return severity(a.status) > severity(b.status); });
    // Starts as Ok, so a reply without findings passes with no reasons.
    Judgement judgement;
    for (const Finding &finding : findings) {
        judgement.status = worseStatus(judgement.status, finding.status);
        judgement.reasons.append(finding.reason);
    }
    return judgement;
}
