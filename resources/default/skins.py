#!/usr/bin/env python3
"""Draws the default launcher's skins with ImageMagick: every picture the
default launcher.lua names, at the size its rectangles expect.

usage: skins.py --list            prints the picture names, one a line
       skins.py OUTDIR [NAME...]  draws the pictures (all, or those named)
                                  into OUTDIR
       skins.py --contact DIR OUT.png
                                  a labelled contact sheet of the pictures
                                  drawn into DIR

One palette throughout: night blue panels, aurora green-to-violet accents,
gold for actions. Captions use the CJK font WenQuanYi Micro Hei (found with
fc-match). Buttons come in three states: normal, hover (lighter) and pressed
(darker, shifted by a pixel).
"""
import os
import shutil
import subprocess
import sys

NIGHT = "#0B1630"
PANEL = "#13264D"
PANEL_LIGHT = "#1E3A6E"
EDGE = "#806142"  # the main window's border colour
GOLD = "#F0B040"
GOLD_LIGHT = "#FFD070"
GOLD_DARK = "#B07818"
TEXT = "#F2F5FF"
MUTED = "#9FB3DA"
AURORA_A = "#35E0A0"
AURORA_B = "#7A5CFF"


def font():
    try:
        path = subprocess.run(["fc-match", "-f", "%{file}", "WenQuanYi Micro Hei"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        path = ""
    if "wqy" not in path.lower():
        sys.exit("skins.py: the font WenQuanYi Micro Hei is not installed (Debian: fonts-wqy-microhei)")
    return path


FONT = None


def text(x, y, size, colour, words, gravity="NorthWest"):
    return ["-gravity", gravity, "-font", FONT, "-pointsize", str(size), "-fill", colour, "-stroke", "none",
            "-annotate", "+%d+%d" % (x, y), words, "-gravity", "NorthWest"]


def canvas(w, h, fill="none"):
    return ["-size", "%dx%d" % (w, h), "xc:" + fill]


def panel(w, h, x0=0, y0=0, x1=None, y1=None, radius=10, top=PANEL_LIGHT, bottom=NIGHT, edge=EDGE):
    """A rounded panel with a vertical gradient and a bronze edge, drawn on a
    transparent canvas of w x h."""
    x1 = w - 1 if x1 is None else x1
    y1 = h - 1 if y1 is None else y1
    return (["(", "-size", "%dx%d" % (w, h), "gradient:%s-%s" % (top, bottom), ")",
             "(", "-size", "%dx%d" % (w, h), "xc:none", "-fill", "white",
             "-draw", "roundrectangle %d,%d %d,%d %d,%d" % (x0, y0, x1, y1, radius, radius), ")",
             "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-compose", "Over",
             "-fill", "none", "-stroke", edge, "-strokewidth", "2",
             "-draw", "roundrectangle %d,%d %d,%d %d,%d" % (x0 + 1, y0 + 1, x1 - 1, y1 - 1, radius, radius),
             "-stroke", "none"])


def button(w, h, state, caption="", size=14, base=GOLD, light=GOLD_LIGHT, dark=GOLD_DARK, ink="#2A1A05"):
    fill = {1: base, 2: light, 3: dark}[state]
    shift = 1 if state == 3 else 0
    cmd = canvas(w, h) + ["-fill", "#00000060", "-draw", "roundrectangle 1,2 %d,%d 6,6" % (w - 1, h - 1),
                          "-fill", fill, "-stroke", "#FFFFFF50", "-strokewidth", "1",
                          "-draw", "roundrectangle 0,%d %d,%d 6,6" % (shift, w - 2, h - 3 + shift), "-stroke", "none",
                          "-fill", "#FFFFFF30", "-draw", "roundrectangle 2,%d %d,%d 5,5" % (1 + shift, w - 4, h // 2)]
    if caption:
        cmd += text(0, shift - 1, size, ink, caption, "Center")
    return cmd


def glyph_button(w, h, state, draw, round_box=True, danger=False):
    """A small window button: a translucent box when hovered or pressed, the
    glyph drawn by `draw` (ImageMagick -draw primitives) in white."""
    back = {1: "none", 2: "#FFFFFF30", 3: "#00000050"}[state]
    if danger and state > 1:
        back = {2: "#D04040", 3: "#901C1C"}[state]
    cmd = canvas(w, h)
    if back != "none":
        cmd += ["-fill", back, "-draw", ("roundrectangle 0,0 %d,%d 4,4" if round_box else "rectangle 0,0 %d,%d")
                % (w - 1, h - 1)]
    cmd += ["-fill", "none", "-stroke", TEXT if state > 1 else "#D8E2F8", "-strokewidth", "2"]
    for primitive in draw:
        cmd += ["-draw", primitive]
    return cmd + ["-stroke", "none"]


def title_item(w, h, state, icon):
    """Title-bar item: an icon at the left, room for the caption the launcher
    writes beside it; hover gets a soft pill behind."""
    cmd = canvas(w, h)
    if state == 2:
        cmd += ["-fill", "#FFFFFF22", "-draw", "roundrectangle 0,0 %d,%d 12,12" % (w - 1, h - 1)]
    colour = GOLD_LIGHT if state == 2 else GOLD
    # One -draw: fill and stroke changes inside the icon last to its end.
    return cmd + ["-fill", colour, "-stroke", "none", "-draw",
                  " ".join(primitive.replace("@", "'%s'" % colour) for primitive in icon)]


ICONS = {
    "im": ["roundrectangle 4,6 20,18 4,4", "polygon 7,17 7,22 12,17", "fill '%s'" % NIGHT, "circle 8,12 9,12",
           "circle 12,12 13,12", "circle 16,12 17,12"],
    "refresh": ["fill none", "stroke @", "stroke-width 2", "arc 5,6 19,20 220,500", "stroke none", "fill @",
                "polygon 13,3 20,7 13,11"],
    "web": ["fill none", "stroke @", "stroke-width 2", "circle 12,13 12,5", "ellipse 12,13 3,8 0,360",
            "line 4,13 20,13"],
    "bbs": ["roundrectangle 3,5 17,15 3,3", "fill '%s'" % NIGHT, "roundrectangle 7,9 23,21 3,3", "fill @",
            "roundrectangle 8,10 22,20 3,3"],
    "boss": ["roundrectangle 4,8 20,19 2,2", "fill '%s'" % NIGHT, "rectangle 6,11 18,17", "fill @",
             "rectangle 9,5 15,8", "fill '%s'" % NIGHT, "rectangle 11,7 13,8"],
}


def skins():
    """name -> convert arguments (without the output file)."""
    out = {}
    # ---- the main window's custom title bar (56 pixels high)
    bar = 56
    out["bg_top_l.png"] = (["-size", "320x%d" % bar, "gradient:%s-%s" % (PANEL_LIGHT, NIGHT),
                            "-fill", "#35E0A018", "-draw", "polygon 0,0 320,0 180,%d 0,%d" % (bar, bar),
                            "-fill", EDGE, "-draw", "rectangle 0,%d 320,%d" % (bar - 2, bar - 1)])
    out["bg_top_m.png"] = (["-size", "16x%d" % bar, "gradient:%s-%s" % (PANEL_LIGHT, NIGHT),
                            "-fill", EDGE, "-draw", "rectangle 0,%d 16,%d" % (bar - 2, bar - 1)])
    out["bg_top_r.png"] = (["-size", "320x%d" % bar, "gradient:%s-%s" % (PANEL_LIGHT, NIGHT),
                            "-fill", "#7A5CFF18", "-draw", "polygon 140,%d 320,0 320,%d" % (bar, bar),
                            "-fill", EDGE, "-draw", "rectangle 0,%d 320,%d" % (bar - 2, bar - 1)])
    out["logo.png"] = (canvas(136, 44) + ["-fill", AURORA_A, "-draw", "polygon 4,38 16,6 28,38",
                                          "-fill", AURORA_B, "-draw", "polygon 14,38 24,14 34,38"]
                       + text(40, 5, 22, GOLD_LIGHT, "极光纪元") + text(41, 30, 9, MUTED, "AURORA ONLINE"))
    close = ["line 7,6 17,16", "line 17,6 7,16"]
    glyphs = {
        "tray": ["line 6,15 18,15", "line 12,5 12,13", "line 8,9 12,13", "line 16,9 12,13"],
        "mini": ["line 6,14 18,14"],
        "max": ["rectangle 6,5 18,16"],
        "restore": ["rectangle 5,8 15,17", "polyline 9,8 9,4 19,4 19,13 15,13"],
        "gameclose": close,
    }
    for name, draw in glyphs.items():
        for state in (1, 2, 3):
            out["%s0%d.png" % (name, state)] = glyph_button(24, 22, state, draw, danger=(name == "gameclose"))
    out["user.png"] = canvas(22, 22) + ["-fill", GOLD, "-draw", "circle 11,7 11,3",
                                        "-draw", "ellipse 11,19 8,6 180,360"]
    out["blur.png"] = (canvas(96, 28) + ["-fill", "#35E0A060", "-draw", "roundrectangle 2,2 93,25 12,12",
                                         "-blur", "0x3"])
    for state in (1, 2, 3):
        fill = {1: "#0B1630C0", 2: "#1E3A6EE0", 3: "#050B18E0"}[state]
        out["drop0%d.png" % state] = (canvas(128, 26) + ["-fill", fill, "-stroke", EDGE, "-strokewidth", "1",
                                                         "-draw", "roundrectangle 0,0 127,25 5,5", "-stroke", "none",
                                                         "-fill", GOLD, "-draw", "polygon 108,10 120,10 114,17"])
    for name, width in (("im", 84), ("refresh", 64), ("web", 64), ("bbs", 64)):
        out["button_%s_up.png" % name] = title_item(width, 26, 1, ICONS[name])
        out["button_%s_hover.png" % name] = title_item(width, 26, 2, ICONS[name])
    out["BUTTON_BOSS_UP.png"] = title_item(76, 26, 1, ICONS["boss"])
    out["BUTTON_BOSS_hover.png"] = title_item(76, 26, 2, ICONS["boss"])

    # ---- the launcher window (frame 0), 1200 x 780, panel from y 125
    bg = panel(1200, 780, 16, 125, 1190, 768, 16, top="#16305E", bottom="#070F22")
    bg += ["-fill", "#35E0A030", "-draw", "bezier 16,420 300,220 700,380 1190,180",
           "-fill", "#7A5CFF28", "-draw", "bezier 16,520 400,330 800,480 1190,300",
           "-fill", "#FFFFFFB0"]
    for sx, sy in ((120, 250), (260, 190), (380, 300), (560, 170), (820, 160), (980, 200), (200, 600), (90, 470),
                   (330, 520), (1120, 700), (700, 720), (60, 330)):
        bg += ["-draw", "circle %d,%d %d,%d" % (sx, sy, sx + 1, sy)]
    bg += (["-fill", AURORA_A, "-draw", "polygon 40,190 78,60 116,190", "-fill", AURORA_B,
            "-draw", "polygon 84,190 114,100 144,190"]
           + text(160, 70, 64, GOLD_LIGHT, "极光纪元") + text(166, 150, 18, MUTED, "AURORA ONLINE  ·  新服「星辰一区」今日开启"))
    # news column on the left, the page panel on the right
    bg += ["-fill", "#0B163099", "-stroke", EDGE, "-strokewidth", "1",
           "-draw", "roundrectangle 40,284 420,654 10,10", "-draw", "roundrectangle 436,274 1136,664 10,10",
           "-stroke", "none"]
    bg += text(60, 298, 18, GOLD, "最新公告")
    news = ["[活动] 极光庆典，登录即送坐骑", "[更新] 1.8 版本维护公告", "[新服] 星辰一区 火爆开启",
            "[指南] 新手七日成长路线", "[客服] 账号安全提醒"]
    for i, line in enumerate(news):
        bg += text(60, 340 + i * 38, 15, TEXT if i else GOLD_LIGHT, line)
        bg += ["-fill", "#FFFFFF18", "-draw", "rectangle 60,%d 400,%d" % (366 + i * 38, 366 + i * 38)]
    bg += text(40, 700, 13, MUTED, "健康游戏忠告：抵制不良游戏，拒绝盗版游戏。适度游戏益脑，沉迷游戏伤身。")
    out["bg.png"] = bg
    for state in (1, 2, 3):
        out["close%d.png" % state] = glyph_button(56, 45, state, ["line 20,15 36,31", "line 36,15 20,31"],
                                                  danger=True)
        out["min%d.png" % state] = glyph_button(40, 38, state, ["line 12,22 28,22"])
    for state in (1, 2, 3):
        out["clear%d.png" % state] = button(76, 29, state, "清理缓存", 12, PANEL_LIGHT, "#2C528F", NIGHT, TEXT)
    for name, caption in (("web", "官方网站"), ("charge", "充值中心"), ("bbs", "游戏论坛"), ("faq", "客服中心")):
        for state in (1, 2, 3):
            out["%s%d.png" % (name, state)] = button(110, 35, state, caption, 15)

    # ---- boss-key settings (frame 2), 349 x 164
    out["setboss_bg.png"] = (panel(349, 164, radius=8) + ["-fill", "#FFFFFF14", "-draw", "rectangle 2,2 346,24"]
                             + text(10, 3, 13, GOLD_LIGHT, "老板键设置") + text(40, 58, 14, TEXT, "快捷键：")
                             + text(158, 98, 13, TEXT, "启用老板键")
                             + text(24, 132, 11, MUTED, "按下快捷键即可隐藏或显示游戏窗口"))
    for state in (1, 2):
        out["set_ok%d.png" % state] = button(70, 26, state, "确定", 13)
        out["set_close%d.png" % state] = glyph_button(19, 19, state, ["line 5,5 13,13", "line 13,5 5,13"],
                                                      danger=True)

    # ---- server switch (frame 1, made by a deployment), 300 x 116: the
    # current server, the list of servers and the switch button
    out["switch_bg.png"] = (panel(300, 116, radius=8) + ["-fill", "#FFFFFF14", "-draw", "rectangle 2,2 297,24"]
                            + text(10, 3, 13, GOLD_LIGHT, "选择服务器") + text(16, 38, 13, TEXT, "当前服务器：")
                            + text(16, 92, 11, MUTED, "切换后游戏将重新进入"))
    for state in (1, 2):
        out["switch_ok%d.png" % state] = button(70, 26, state, "切换", 13)

    # ---- plug-in prompt and notice (frames 4 and 5), 554 x 275, panel from y 30
    def plugin_panel(heading):
        return (panel(554, 275, 0, 30, 553, 274, 12) + ["-fill", "#FFFFFF14", "-draw", "rectangle 2,32 551,64"]
                + text(18, 38, 15, GOLD_LIGHT, heading)
                + ["-fill", AURORA_A, "-draw", "polygon 0,30 26,0 52,30", "-fill", AURORA_B,
                   "-draw", "polygon 30,30 48,8 66,30"])
    out["plugin1_bg.png"] = (plugin_panel("安装游戏插件") + text(40, 92, 16, TEXT, "首次进入游戏需要安装游戏插件。")
                             + text(40, 122, 14, MUTED, "插件约 2 MB，安装只需几秒钟，安装后请重新进入游戏。"))
    for state in (1, 2, 3):
        out["plugin1_ok%d.png" % state] = button(128, 31, state, "立即安装", 15)
    for state in (1, 2):
        out["plugin_close%d.png" % state] = glyph_button(20, 18, state, ["line 6,5 14,13", "line 14,5 6,13"],
                                                         danger=True)
    out["plugin2_bg.png"] = plugin_panel("插件安装中") + text(380, 120, 13, MUTED, "安装完成后") + text(
        380, 142, 13, MUTED, "点击左侧图片继续")
    out["plugin2_close.png"] = (panel(356, 205, 6, 6, 349, 198, 10, top="#1A3A70", bottom="#0B1630")
                                + ["-fill", "#35E0A040", "-draw", "bezier 6,150 120,60 240,140 349,50"]
                                + text(30, 60, 18, TEXT, "正在安装游戏插件…") + text(30, 100, 14, MUTED,
                                                                              "请按安装程序的提示完成安装")
                                + text(30, 150, 14, GOLD_LIGHT, "完成后点击此处进入游戏 »"))

    # ---- progress window (frame 6), 550 x 275, panel from y 30
    out["copybg.png"] = (plugin_panel("正在更新") + text(40, 100, 16, TEXT, "正在更新游戏客户端，请稍候…")
                         + text(205, 157, 14, MUTED, "更新进度"))
    out["copypg1.png"] = ["-size", "165x14", "gradient:%s-%s" % (AURORA_A, "#1FA070"), "-rotate", "-90",
                          "-resize", "165x14!"]
    out["copypg2.png"] = canvas(165, 14, "#070F22") + ["-fill", "none", "-stroke", "#2C528F",
                                                       "-draw", "rectangle 0,0 164,13"]
    return out


def contact_sheet(convert, folder, target):
    """Large pictures (backgrounds) in one block, the small ones enlarged in
    another, each labelled with its name and drawn size."""
    montage = shutil.which("montage")
    if not montage:
        sys.exit("skins.py: ImageMagick's montage is not installed")
    names = sorted(skins(), key=str.lower)
    paths = [os.path.join(folder, name) for name in names]
    missing = [path for path in paths if not os.path.exists(path)]
    if missing:
        sys.exit("skins.py: not drawn yet: %s" % ", ".join(missing))
    sizes = {}
    for path in paths:
        sizes[path] = subprocess.run([convert, path, "-format", "%w", "info:"], capture_output=True, text=True,
                                     check=True).stdout
    large = [path for path in paths if int(sizes[path]) >= 300]
    small = [path for path in paths if int(sizes[path]) < 300]
    common = ["-font", FONT, "-pointsize", "12", "-fill", "white", "-background", "#3A3A3A", "-label", "%f  %wx%h"]
    blocks = []
    for group, tile, cell in ((large, "4x", "560x364+10+10"), (small, "8x", "240x60+10+10")):
        block = target + ".%d.png" % len(blocks)
        subprocess.run([montage] + common + group + ["-tile", tile, "-geometry", cell, block], check=True)
        blocks.append(block)
    subprocess.run([convert, "-background", "#3A3A3A"] + blocks + ["-append", "+repage", target], check=True)
    for block in blocks:
        os.remove(block)


def main(argv):
    global FONT
    if len(argv) == 4 and argv[1] == "--contact":
        FONT = font()
        contact_sheet(shutil.which("convert"), argv[2], argv[3])
        return 0
    if argv[1:] == ["--list"]:
        FONT = "none"
        print("\n".join(sorted(skins())))
        return 0
    if len(argv) < 2 or argv[1].startswith("-"):
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    convert = shutil.which("convert")
    if not convert:
        sys.exit("skins.py: ImageMagick's convert is not installed")
    FONT = font()
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    recipes = skins()
    wanted = argv[2:] or sorted(recipes)
    for name in wanted:
        if name not in recipes:
            sys.exit("skins.py: no picture called %s" % name)
        target = os.path.join(folder, name)
        result = subprocess.run([convert] + recipes[name] + ["PNG32:" + target + ".tmp"], capture_output=True,
                                text=True)
        if result.returncode != 0:
            sys.exit("skins.py: drawing %s failed: %s" % (name, result.stderr.strip()))
        os.replace(target + ".tmp", target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
