/*
 * Damaged checks get a row naming the backup and its count; other verdicts return the check's own
 * text.
 */
#include "engine/damage_text.h"

#include "engine/verify_text.h"

QString DamageText(const VerifyLogRecord& check)
{
    if (check.verdict == VerifyLogRecord::Verdict::Damaged)
        return VerifyText::DamagedRow(check.backupPath, check.damagedFiles);
    return check.text;
}
