"""Finds the window of the named program on the AT-SPI bus and checks what a screen
reader learns of it: the edit fields' names, then the login result and the countdown
caption as they change."""
import re
import sys
import time

import pyatspi

APP = sys.argv[1]


def find_app(deadline):
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP:
                return app
        time.sleep(0.2)
    return None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def by_description(app, description):
    for node in walk(app):
        if node.description == description:
            return node
    return None


def wait_for(what, read, check, deadline):
    last = None
    deadline = min(deadline, time.time() + 15)
    while time.time() < deadline:
        last = read()
        if check(last):
            return last
        time.sleep(0.1)
    sys.exit(f"FAIL: {what}: last seen {last!r}")


def main():
    deadline = time.time() + 60
    app = find_app(deadline)
    if app is None:
        sys.exit(f"FAIL: {APP} never appeared on the accessibility bus")

    fields = {node.name for node in walk(app)
              if node.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT,
                                    pyatspi.ROLE_ENTRY)}
    for name in ("用户名", "密码", "aid", "每…分钟一条"):
        if name not in fields:
            sys.exit(f"FAIL: no edit field named {name!r}; fields: {sorted(fields)}")

    status = by_description(app, "登录状态")
    countdown = by_description(app, "倒计时")
    if status is None or countdown is None:
        sys.exit("FAIL: the login status or countdown label is not described")
    login = wait_for("login result", lambda: status.name, lambda n: n == "恭喜你登录成功",
                     deadline)
    caption = wait_for("countdown caption", lambda: countdown.name,
                       lambda n: re.fullmatch(r"倒计时还剩\d+秒", n or "") is not None, deadline)
    # The caption keeps counting, and the outside reader sees it move.
    later = wait_for("countdown moving", lambda: countdown.name,
                     lambda n: n != caption and re.fullmatch(r"倒计时还剩\d+秒", n or ""),
                     deadline)
    print(f"ok: {login}; {caption} then {later}; fields {sorted(fields)}")


main()
