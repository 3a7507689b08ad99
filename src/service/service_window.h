// What the relay service client reads and writes of the main window, and how it waits.
// The app implements both over its widgets and a nested event loop; tests fake them.
// Every text is code page 936.
#pragma once

#include <cstdint>
#include <string>

namespace pushdesk {

class ServiceWindow {
  public:
    virtual ~ServiceWindow() = default;

    // Login group.
    virtual std::string user_name() = 0;                            // text of 编辑框_用户名
    virtual std::string password() = 0;                             // text of 编辑框_密码
    virtual bool save_password_ticked() = 0;                        // 选择框_保存密码
    virtual void set_login_status(const std::string& caption) = 0;  // caption of 标签5

    // Sending group.
    virtual std::string aid() = 0;            // text of 编辑框2
    virtual std::string interval_text() = 0;  // text of 编辑框1
    virtual bool picture_box_ticked() = 0;    // 选择框_图片控制
    virtual void set_picture_box(bool ticked) = 0;
    virtual bool long_box_ticked() = 0;  // 选择框_长微博
    virtual void set_long_box(bool ticked) = 0;
    virtual void set_countdown(const std::string& caption) = 0;  // caption of 标签3
};

// One step of a countdown: returns once more than `step_ms` milliseconds have passed since
// the call began, handling window messages throughout (handlers may run nested inside).
// False when the window is going away and the run has to end now.
class StepWaiter {
  public:
    virtual ~StepWaiter() = default;
    virtual bool wait_step(std::uint64_t step_ms) = 0;
};

}  // namespace pushdesk
