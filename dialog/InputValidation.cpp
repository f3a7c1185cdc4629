#include "dialog/InputValidation.h"

#include "platform/ControlOps.h"
#include "res/Resource.h"

const NumberRule NUMBER_RULES[4] = {
    {IDC_TTL, 255, u"Valid range is from 0 to 255!", 128},
    {IDC_BYTES, 65500, u"Valid range is from 0 to 65500!", 0},
    {IDC_TIMEOUT, 65500, u"Valid range is from 0 to 65500!", 5},
    {IDC_INTERVAL, 10000, u"Valid range is from 0 to 10000!", 500},
};

void CheckNumberFields(ControlOps& dialog)
{
    for (const NumberRule& rule : NUMBER_RULES) {
        const auto value = static_cast<uint32_t>(dialog.GetDlgItemInt(rule.box));
        if (value > rule.upperBound) {
            dialog.MessageBox(rule.message);
            dialog.SetDlgItemInt(rule.box, rule.replacement);
        }
    }
}
