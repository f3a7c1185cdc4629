/*
 * Keeps control state in maps under one mutex, so that a worker thread and a test can use it at
 * the same time. SetDlgItemText, EnableDlgItem, MessageBox and ScrollToEnd also write to the event
 * log, while the test's SetText and SetChecked change state silently. Strings are held as UTF-16;
 * the log and TextUtf8 convert them.
 */
#include "tests/support/FakeDialog.h"

#include "platform/TextCodec.h"
#include "res/Resource.h"

FakeDialog::FakeDialog()
{
    texts[IDC_TTL] = u"128";
    texts[IDC_BYTES] = u"32";
    texts[IDC_COUNT] = u"4";
    texts[IDC_TIMEOUT] = u"5000";
    texts[IDC_INTERVAL] = u"500";
    texts[IDC_PING] = u"Ping";
}

std::u16string FakeDialog::GetDlgItemText(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = texts.find(id);
    // find instead of operator[], so that reading an unknown id gives an empty string and adds no
    // entry.
    return it == texts.end() ? std::u16string() : it->second;
}

void FakeDialog::SetDlgItemText(int id, const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    texts[id] = text;
    events.push_back("text " + std::to_string(id) + " " + WideToAnsi(text));
}

void FakeDialog::AppendDlgItemText(int id, const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    texts[id] += text;
}

void FakeDialog::EnableDlgItem(int id, bool enable)
{
    std::lock_guard<std::mutex> lock(mutex);
    enables[id] = enable;
    events.push_back("enable " + std::to_string(id) + (enable ? " 1" : " 0"));
}

int32_t FakeDialog::IsDlgButtonChecked(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = checks.find(id);
    return it != checks.end() && it->second ? BST_CHECKED : BST_UNCHECKED;
}

void FakeDialog::MessageBox(const std::u16string& text)
{
    {
        // The lock ends before onMessageBox runs: the mutex is not recursive, so a callback that
        // calls Text or Events would deadlock under it.
        std::lock_guard<std::mutex> lock(mutex);
        boxes.push_back(text);
        events.push_back("message " + WideToAnsi(text));
    }
    if (onMessageBox)
        onMessageBox(text);
}

void FakeDialog::ScrollToEnd(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Consecutive scroll requests collapse into one, as posted ones would.
    const std::string event = "scroll " + std::to_string(id);
    // The comparison is with the last event alone: scroll, text, scroll stays three entries, but
    // an append in between logs nothing, so the scrolls around it merge.
    if (events.empty() || events.back() != event)
        events.push_back(event);
}

void FakeDialog::SetText(int id, const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    texts[id] = text;
}

void FakeDialog::SetText(int id, const std::string& utf8)
{
    // No lock here, since the overload called takes the mutex itself.
    SetText(id, AnsiToWide(utf8));
}

void FakeDialog::SetChecked(int id, bool checked)
{
    std::lock_guard<std::mutex> lock(mutex);
    checks[id] = checked;
}

std::u16string FakeDialog::Text(int id)
{
    return GetDlgItemText(id);
}

std::string FakeDialog::TextUtf8(int id)
{
    return WideToAnsi(GetDlgItemText(id));
}

std::string FakeDialog::Output()
{
    return TextUtf8(IDC_OUTPUT);
}

bool FakeDialog::IsEnabled(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = enables.find(id);
    return it == enables.end() || it->second;
}

std::vector<std::u16string> FakeDialog::MessageBoxes()
{
    std::lock_guard<std::mutex> lock(mutex);
    return boxes;
}

std::vector<std::string> FakeDialog::Events()
{
    std::lock_guard<std::mutex> lock(mutex);
    return events;
}

void FakeDialog::ClearEvents()
{
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
}
