#!/usr/bin/python3
"""A stand-in for the desktop's settings portal, for a private session bus.

    fake-portal.py [--no-read-one] COLOR_SCHEME

Owns org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings
for org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light).
With --no-read-one it behaves as the first portals did: no ReadOne, and Read
wraps the value in one more variant. Prints "ready" once the name is owned.
A test changes the value, which emits SettingChanged, with
    gdbus call --session --dest org.freedesktop.portal.Desktop \
        --object-path /org/freedesktop/portal/desktop \
        --method app.quenfel.test.FakePortal.SetColorScheme 1
"""
import sys

from gi.repository import Gio, GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
SETTINGS = 'org.freedesktop.portal.Settings'
CONTROL = 'app.quenfel.test.FakePortal'
APPEARANCE = 'org.freedesktop.appearance'

READ_ONE = """
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>"""

INTERFACES = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>%s
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="app.quenfel.test.FakePortal">
    <method name="SetColorScheme"><arg type="u" name="value" direction="in"/></method>
  </interface>
</node>"""


def main():
    args = sys.argv[1:]
    old_portal = '--no-read-one' in args
    args = [a for a in args if a != '--no-read-one']
    state = {'color-scheme': int(args[0]) if args else 0}
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES % ('' if old_portal else READ_ONE))
    loop = GLib.MainLoop()

    def on_call(connection, sender, path, interface, method, params, invocation):
        if interface == CONTROL:
            state['color-scheme'] = params.unpack()[0]
            invocation.return_value(None)
            connection.emit_signal(None, PATH, SETTINGS, 'SettingChanged',
                                   GLib.Variant('(ssv)', (APPEARANCE, 'color-scheme',
                                                          GLib.Variant('u', state['color-scheme']))))
            return
        namespace, key = params.unpack()
        if namespace != APPEARANCE or key != 'color-scheme':
            invocation.return_dbus_error('org.freedesktop.portal.Error.NotFound', 'Requested setting not found')
            return
        value = GLib.Variant('u', state['color-scheme'])
        if method == 'Read' and old_portal:
            value = GLib.Variant('v', value)
        invocation.return_value(GLib.Variant('(v)', (value,)))

    def on_property(connection, sender, path, interface, name):
        return GLib.Variant('u', 1 if old_portal else 2)

    def on_bus(connection, name):
        for interface in node.interfaces:
            connection.register_object(PATH, interface, on_call, on_property, None)

    def on_name(connection, name):
        print('ready', flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *_: loop.quit())
    loop.run()


main()
