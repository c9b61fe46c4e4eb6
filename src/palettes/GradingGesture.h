// The owner side of a grading model: the owner's three callbacks and the gesture they frame. The
// first change of a gesture calls begin (the owner registers one undo step), every change hands
// the owner the complete flat value list, and closing calls commit.
#pragma once

#include <functional>
#include <vector>

namespace fq {

class GradingGesture
{
public:
    using Begin = std::function<void()>;
    using LiveChange = std::function<void(const std::vector<float> &values)>;
    using Commit = std::function<void()>;

    // Replaces the callbacks; an owner is bound while a live callback is present.
    void setCallbacks(Begin begin, LiveChange live, Commit commit);
    bool isBound() const { return bool(m_live); }
    bool isOpen() const { return m_open; }

    // Without an owner nothing happens and false is answered; otherwise the gesture opens (with
    // begin) unless it is open already, and the owner gets the values.
    bool sendLive(const std::vector<float> &values);
    // Ends an open gesture with commit; nothing when none is open.
    void close();

private:
    Begin m_begin;
    LiveChange m_live;
    Commit m_commit;
    bool m_open = false;
};

} // namespace fq
