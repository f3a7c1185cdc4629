/*
 * Runs a dialog's logic without a window: controls live in maps, and calls meant for the interface
 * thread wait in a queue until a pump runs them on the calling thread. What the dialog does to its
 * controls goes into the maps and mostly into a log, which the test reads back under the host's
 * mutex, while clicks and close requests go straight to the dialog's DialogEvents. Callbacks are
 * made with that mutex released, because they may come back to the same host. DoModal ties this
 * together: it initialises the dialog, then pumps until EndDialog sets the flag.
 */
#include "tests/support/HeadlessDialogHost.h"

#include <chrono>

#include "platform/DialogTemplate.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"

namespace {

thread_local HeadlessDialogHost* latest = nullptr;

}  // namespace

void PumpedInterfaceThread::Post(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    posted.notify_all();
}

void PumpedInterfaceThread::PostAfter(uint32_t ms, std::function<void()> call)
{
    // Nothing is notified here; PumpUntil looks again after each 1 ms slice and finds the call
    // once it is due.
    std::lock_guard<std::mutex> lock(mutex);
    later.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(call));
}

void PumpedInterfaceThread::Pump()
{
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Queued calls go before delayed ones that are due, and among the due ones the first
            // posted wins, whatever its time: with 20 ms posted before 10 ms and both overdue, the
            // 20 ms call runs first.
            if (!calls.empty()) {
                next = std::move(calls.front());
                calls.pop_front();
            } else {
                const auto now = std::chrono::steady_clock::now();
                for (auto at = later.begin(); at != later.end(); ++at) {
                    if (at->first <= now) {
                        next = std::move(at->second);
                        later.erase(at);
                        break;
                    }
                }
            }
        }
        if (!next)
            return;
        // Run with the mutex released, since the call may post again and one thread cannot lock a
        // std::mutex twice.
        next();
    }
}

bool PumpedInterfaceThread::PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump();
        // Checked after a pump, so even a timeout of 0 runs the waiting calls and tests the
        // condition once.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // A post wakes the wait at once; the slice bounds how late a condition that no post
        // announces (a worker's end, the test's own clock) is seen.
        std::unique_lock<std::mutex> lock(mutex);
        posted.wait_for(lock, std::chrono::milliseconds(1), [this] { return !calls.empty(); });
    }
}

void RecordingDesktop::PutText(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    clipboard = bytes;
}

bool RecordingDesktop::Open(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex);
    opened.push_back(address);
    return true;
}

std::string RecordingDesktop::ChooseSaveFile(const SaveFileSettings&)
{
    return std::string();
}

void RecordingDesktop::StopBox(const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    stopBoxes.push_back(text);
}

ReplaceOutcome RecordingDesktop::ReplaceFile(const std::string&, const std::string&)
{
    ReplaceOutcome outcome;
    outcome.status = REPLACE_CREATE_FAILED;
    return outcome;
}

HeadlessDialogHost::HeadlessDialogHost(DialogEvents& events_, HeadlessDialogHost*) : events(events_)
{
    latest = this;
}

HeadlessDialogHost::~HeadlessDialogHost()
{
    // A newer host on this thread keeps its place; when the latest one goes, an older one is not
    // put back.
    if (latest == this)
        latest = nullptr;
}

HeadlessDialogHost* HeadlessDialogHost::Latest()
{
    return latest;
}

void HeadlessDialogHost::Create()
{
    if (created)
        return;
    created = true;
    events.OnInitDialog();
}

int HeadlessDialogHost::DoModal()
{
    Create();
    // Gives up after 60 seconds, so a dialog that never ends cannot hang the test; endCode is then
    // still its initial 0.
    ui.PumpUntil([this] { return ended; }, 60000);
    return endCode;
}

void HeadlessDialogHost::EndDialog(int result)
{
    ended = true;
    endCode = result;
}

void HeadlessDialogHost::DefaultSysCommand(uint32_t command)
{
    // Windows uses the low four bits of a system command internally, so they are masked off before
    // comparing.
    if ((command & 0xFFF0) == SC_CLOSE)
        events.OnClose();
}

std::u16string HeadlessDialogHost::GetDlgItemText(int id)
{
    return Text(id);
}

void HeadlessDialogHost::SetDlgItemText(int id, const std::u16string& text)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts[id] = text;
        log.push_back("text " + std::to_string(id) + " " + WideToAnsi(text));
    }
    // Raised after the lock is released: the handler may read the box, and Text takes the same
    // mutex.
    events.OnCommand(id, EN_CHANGE);
}

void HeadlessDialogHost::AppendDlgItemText(int id, const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    texts[id] += text;
}

void HeadlessDialogHost::EnableDlgItem(int id, bool enable)
{
    std::lock_guard<std::mutex> lock(mutex);
    enables[id] = enable;
    log.push_back("enable " + std::to_string(id) + (enable ? " 1" : " 0"));
}

int32_t HeadlessDialogHost::IsDlgButtonChecked(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = checks.find(id);
    return it != checks.end() && it->second ? BST_CHECKED : BST_UNCHECKED;
}

void HeadlessDialogHost::MessageBox(const std::u16string& text)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        boxes.push_back(text);
        log.push_back("message " + WideToAnsi(text));
    }
    if (onMessageBox)
        onMessageBox(text);
}

void HeadlessDialogHost::ScrollToEnd(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Consecutive requests collapse into one, as posted ones would.
    const std::string event = "scroll " + std::to_string(id);
    // Appends are not logged, so scroll, append, scroll leaves one entry, while a logged text or
    // enable in between leaves two.
    if (log.empty() || log.back() != event)
        log.push_back(event);
}

void HeadlessDialogHost::SetText(int id, const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    texts[id] = text;
}

void HeadlessDialogHost::SetChecked(int id, bool checked)
{
    std::lock_guard<std::mutex> lock(mutex);
    checks[id] = checked;
}

std::u16string HeadlessDialogHost::Text(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = texts.find(id);
    return it == texts.end() ? std::u16string() : it->second;
}

bool HeadlessDialogHost::IsEnabled(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = enables.find(id);
    return it == enables.end() || it->second;
}

std::vector<std::u16string> HeadlessDialogHost::MessageBoxes()
{
    std::lock_guard<std::mutex> lock(mutex);
    return boxes;
}

std::vector<std::string> HeadlessDialogHost::Events()
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

void HeadlessDialogHost::ClearEvents()
{
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

void HeadlessDialogHost::Click(int id)
{
    events.OnCommand(id, BN_CLICKED);
}

void HeadlessDialogHost::CloseRequest()
{
    events.OnClose();
}

std::unique_ptr<DialogHost> CreateDialogHost(const DialogTemplate&, DialogEvents& events, DialogHost* owner)
{
    // The cast requires any owner to be a HeadlessDialogHost too, which holds for hosts made by
    // this factory.
    return std::make_unique<HeadlessDialogHost>(events, static_cast<HeadlessDialogHost*>(owner));
}
