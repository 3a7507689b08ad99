"""Drives the installed window over AT-SPI as its user would, from outside the process:
answers the first start's interval notice, types the login and the aid, saves them
(保存配置 must write ~/.config/pushdesk/post.ini), then, with the example folder remembered
in that file, imports (导入数据 must fill the list with the example's posts).

Run inside an X display and a D-Bus session of the installed program's user:
    python3 package-window-probe.py EXAMPLE_FOLDER POSTS
"""
import os
import subprocess
import sys
import time

import pyatspi

EXAMPLES = sys.argv[1]
POSTS = int(sys.argv[2])
CONFIG = os.path.join(os.environ["HOME"], ".config", "pushdesk", "post.ini")
SECTION = "[配置名]".encode("gb18030")


def fail(message):
    raise SystemExit(f"FAIL: {message}")


def wait_for(what, read, deadline_s=20):
    until = time.time() + deadline_s
    last = None
    while time.time() < until:
        last = read()
        if last:
            return last
        time.sleep(0.2)
    fail(f"{what} (last seen: {last!r})")


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "pushdesk":
            return app
    return None


def find(app, role, name):
    for node in walk(app):
        if node.getRole() == role and node.name.replace("&", "") == name:
            return node
    return None


def press(app, name):
    button = wait_for(f"a button named {name!r}",
                      lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, name))
    button.queryAction().doAction(0)


def type_into(app, name, text, role=pyatspi.ROLE_TEXT):
    field = wait_for(f"an edit field named {name!r}", lambda: find(app, role, name))
    field.queryEditableText().setTextContents(text)


def settings():
    try:
        with open(CONFIG, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def list_rows(app):
    table = find(app, pyatspi.ROLE_TABLE, "发帖列表")
    return table.queryTable().nRows if table is not None else -1


def main():
    if os.path.exists(CONFIG):
        fail(f"{CONFIG} exists before the first start")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    window = subprocess.Popen(["pushdesk"], env=env)
    try:
        app = wait_for("pushdesk on the accessibility bus",
                       lambda: window.poll() is None and find_app(), 60)
        # No post.ini yet: the empty interval brings up its notice first. Its button reads
        # 确定: the package recommends Qt's Chinese words, which the window loads.
        press(app, "确定")
        type_into(app, "用户名", "demo")
        type_into(app, "密码", "demo123", pyatspi.ROLE_PASSWORD_TEXT)
        type_into(app, "aid", "1001")
        press(app, "保存配置")
        saved = wait_for(f"保存配置 writing {CONFIG}",
                         lambda: b"aid=1001" in settings() and settings())
        for part in (SECTION, b"name=demo\r\n", b"pw=$pdsk1$", b"time=1\r\n"):
            if part not in saved:
                fail(f"{CONFIG} lacks {part!r}: {saved!r}")
        if b"demo123" in saved:
            fail("the password was saved in the clear")
        print(f"ok: 保存配置 wrote {CONFIG}")

        # As if the example had been imported before: its folder is the remembered one.
        with open(CONFIG, "ab") as f:
            f.write(b"lastdir=" + EXAMPLES.encode("gb18030") + b"\r\n")
        press(app, "导入数据")
        rows = wait_for(f"导入数据 filling the list with {POSTS} posts",
                        lambda: list_rows(app) == POSTS and POSTS)
        print(f"ok: 导入数据 read {rows} posts from {EXAMPLES}")
        press(app, "退出程序")
        window.wait(timeout=20)
        if window.returncode != 0:
            fail(f"the window exited with {window.returncode}")
    finally:
        if window.poll() is None:
            window.kill()
            window.wait()


main()
