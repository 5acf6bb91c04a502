#!/usr/bin/python3
"""Starts a desktop entry with files the way a file manager does.

    desktop-launch.py TIME ENTRY FILE...

Launches through GDK's launch context, which gives the program a start-up id
only when the entry says StartupNotify=true (carrying TIME as the time of the
user's click), waits for the launched process to end and prints the id it
was given (an empty line for none).
"""
import sys

import gi

gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gio, GLib

time, entry, files = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
info = Gio.DesktopAppInfo.new_from_filename(entry)
if info is None:
    sys.exit(f'not a desktop entry: {entry}')
display = Gdk.Display.open(GLib.getenv('DISPLAY') or '')
if display is None:
    sys.exit('no display')
context = display.get_app_launch_context()
context.set_timestamp(time)

loop = GLib.MainLoop()
launched = {}


def on_launched(_context, _info, platform_data):
    launched['id'] = platform_data.lookup_value('startup-notification-id', None)
    launched['pid'] = platform_data.lookup_value('pid', None)


context.connect('launched', on_launched)
if not info.launch_uris([Gio.File.new_for_path(f).get_uri() for f in files], context):
    sys.exit('launch failed')
pid = launched['pid'].get_int32() if launched.get('pid') else 0
if pid:
    # The launched process is our child: its end is the second launch handing
    # over its files.
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, pid, lambda *_: loop.quit())
    loop.run()
print(launched['id'].get_string() if launched.get('id') else '')
