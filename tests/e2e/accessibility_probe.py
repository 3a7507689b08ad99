"""Finds the window of the named program on the AT-SPI bus and checks what a screen
reader learns of it: the window's role and name, the edit fields' names, captions without
line breaks, the two kind boxes that show but take no action, then the login result and
the countdown caption as they change."""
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

    frames = [app.getChildAtIndex(i) for i in range(app.childCount)]
    if not any(f is not None and f.getRole() == pyatspi.ROLE_FRAME and f.name == "澜舟讯桥 推送台"
               for f in frames):
        seen = [(f.getRoleName(), f.name) for f in frames if f is not None]
        sys.exit(f"FAIL: no frame named 澜舟讯桥 推送台; top level: {seen}")

    broken = [node.name for node in walk(app)
              if node.getRole() == pyatspi.ROLE_LABEL and re.search(r"[\r\n]", node.name or "")]
    if broken:
        sys.exit(f"FAIL: captions read with their line breaks: {broken!r}")
    labels = {node.name for node in walk(app) if node.getRole() == pyatspi.ROLE_LABEL}
    for caption in ("当前版本： 最新版本：", "用户名： 密 码："):
        if caption not in labels:
            sys.exit(f"FAIL: no caption {caption!r}; labels: {sorted(labels)}")

    for kind in ("有图片", "长微博"):
        box = next((node for node in walk(app) if node.name == kind), None)
        if box is None or box.getRole() != pyatspi.ROLE_CHECK_BOX:
            sys.exit(f"FAIL: no check box {kind}")
        states = box.getState()
        if not states.contains(pyatspi.STATE_READ_ONLY) or states.contains(pyatspi.STATE_FOCUSABLE):
            sys.exit(f"FAIL: {kind} is not read-only: {states.getStates()}")
        try:
            actions = box.queryAction().nActions
        except NotImplementedError:
            actions = 0
        if actions != 0:
            sys.exit(f"FAIL: {kind} offers {actions} action(s) to assistive technology")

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
