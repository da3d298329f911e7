#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tavik {

// The questions one connection attempt puts to the user, so that they can be taken back together
// when the attempt is abandoned (its session closed or disconnected): an answer could only sign in
// a connection nobody wants any more. Questions are asked through EmbeddedTransportRegistry with
// their owner. Thread-safe; share it between the transport and the attempt.
class QuestionOwner {
public:
    // Whether the questions reach the user at all. A check the user did not ask for (whether a key
    // works) puts none: each is refused at once, as if the user had closed it.
    enum class Asking { user, nobody };

    QuestionOwner() = default;
    // For the questions of the session `asker`.
    explicit QuestionOwner(std::optional<QUuid> asker, Asking asking = Asking::user)
        : m_asker(std::move(asker)), m_asking(asking)
    {}
    QuestionOwner(const QuestionOwner&) = delete;
    QuestionOwner& operator=(const QuestionOwner&) = delete;

    // Takes back every question still open: each gets the answer a dismissed sheet gives. A
    // question asked afterwards is refused without being put. Calls after the first do nothing.
    void withdraw();

    // Whether withdraw() has run: the attempt is abandoned and offers the server nothing more.
    bool isWithdrawn() const;

    // Keeps `takeBack` until withdrawal, which runs it once. False, keeping nothing, when the owner
    // is withdrawn already or asks nobody. For the registry.
    bool hold(std::function<void()> takeBack);

    // What the attempt tells the user without asking: a sign-in round's name and instruction, shown
    // where the attempt's session shows its output. `sink` takes the server's text as it came, from
    // any thread; the one who shows it makes it safe to show. Set it before the attempt begins.
    void setNoticeSink(std::function<void(const QString&)> sink);
    // Passes `text` to the sink; nothing once withdrawn or without one.
    void tell(const QString& text) const;

    // The session whose questions these are; none when the attempt is no session's.
    const std::optional<QUuid>& asker() const { return m_asker; }
    bool asksUser() const { return m_asking == Asking::user; }

private:
    const std::optional<QUuid> m_asker;
    const Asking m_asking = Asking::user;
    mutable std::mutex m_lock;
    bool m_withdrawn = false;
    std::vector<std::function<void()>> m_open;
    std::function<void(const QString&)> m_noticeSink;
};

} // namespace tavik
