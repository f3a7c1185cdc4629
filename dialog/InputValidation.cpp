/*
 * Compares each numeric box with its rule's upper limit and overwrites larger values.
 */
#include "dialog/InputValidation.h"

#include "platform/ControlOps.h"
#include "platform/TextCodec.h"

void CheckNumberFields(ControlOps& dialog)
{
    for (const NumberRule& rule : NUMBER_RULES) {
        // As unsigned, -1 reads 4294967295, so negatives also exceed a smaller bound.
        const auto value = static_cast<uint32_t>(dialog.GetDlgItemInt(rule.box));
        if (value > rule.upperBound) {
            dialog.MessageBox(AnsiToWide(rule.message));
            dialog.SetDlgItemInt(rule.box, rule.replacement);
        }
    }
}
