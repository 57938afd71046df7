# The settings screen: the front end's window of the options a player sets
# before playing. The combo box picks the graphics level, the sliders the
# master, music and effects volumes, the spinner the view distance in tenths;
# each change is written to its option at once (which applies it). Done
# saves the options files, Cancel puts back the values the screen opened
# with; both close it. The login screen's Settings button opens it.
import _weakref

import mvmain

BUTTON_PRESSED = 13
VALUE_CHANGED = 22

GRAPHICS = ('SettingsGraphics', 'VIDEO_QUALITY')
VOLUMES = (
    ('SettingsMasterVolume', 'MASTER_VOLUME'),
    ('SettingsMusicVolume', 'MUSIC_VOLUME'),
    ('SettingsEffectsVolume', 'SOUND_EFFECT_VOLUME'),
)
VIEW_DISTANCE = ('SettingsViewDistance', 'VIEW_DISTANCE')
VIEW_DISTANCE_STEP = 10

LABELS = {
    'SettingsTitle': 'Settings',
    'SettingsGraphicsLabel': 'Graphics',
    'SettingsMasterVolumeLabel': 'Volume',
    'SettingsMusicVolumeLabel': 'Music',
    'SettingsEffectsVolumeLabel': 'Effects',
    'SettingsViewDistanceLabel': 'View distance',
    'SettingsDoneLabel': 'Done',
    'SettingsCancelLabel': 'Cancel',
}
# The spinner's buttons and their labels.
STEP_LABELS = (('SettingsViewDistanceDown', 'SettingsViewDistanceLess', '-'),
               ('SettingsViewDistanceUp', 'SettingsViewDistanceMore', '+'))

# A weak reference: the screen belongs to its window, which the UI deletes.
_screen = None


def _Child(widget, uiid):
    return getattr(widget, uiid, None) if widget is not None else None


def _Find(widget, uiid):
    # A widget by id at any depth: labels stand inside buttons and the
    # spinner's own buttons.
    if widget is None or widget.GetID() == uiid:
        return widget
    # A button's label is an attribute of the button, not among its children.
    found = _Child(widget, uiid)
    if found is not None:
        return found
    children = getattr(widget, 'GetChildren', None)
    for child in children() if children is not None else ():
        found = _Find(child, uiid)
        if found is not None:
            return found
    return None


def _Options():
    gc = mvmain.GetGameClient()
    return gc.GetOptionsManager() if gc is not None else None


def _Int(text, default):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def _Value(event):
    data = event.get('Data') if isinstance(event, dict) else None
    return data.get('value') if isinstance(data, dict) else None


class SettingsScreen(object):
    def Init(self):
        global _screen
        window = self.window
        self.filling = False
        self.options = None
        self.graphics = _Child(window, GRAPHICS[0])
        self.volumes = [(_Child(window, uiid), name) for uiid, name in VOLUMES]
        self.distance = _Child(window, VIEW_DISTANCE[0])
        self.distanceText = _Child(window, 'SettingsViewDistanceValue')
        self.done = _Child(window, 'SettingsDone')
        self.cancel = _Child(window, 'SettingsCancel')
        for uiid, text in LABELS.items():
            label = _Find(window, uiid)
            if label is not None:
                label.SetText(text)
        if self.graphics is not None:
            self.graphics.RegisterPythonMessageEvent(VALUE_CHANGED, self.OnGraphics)
        for slider, name in self.volumes:
            if slider is not None:
                slider.SetRange(0, 100)
                slider.RegisterPythonMessageEvent(VALUE_CHANGED, self._Changer(name))
        for button, uiid, text in STEP_LABELS:
            label = _Child(_Child(self.distance, button), uiid)
            if label is not None:
                label.SetText(text)
        if self.distance is not None:
            self.distance.SetRange(0, 100 // VIEW_DISTANCE_STEP)
            self.distance.RegisterPythonMessageEvent(VALUE_CHANGED, self.OnDistance)
        if self.done is not None:
            self.done.RegisterPythonMessageEvent(BUTTON_PRESSED, self.OnDone)
        if self.cancel is not None:
            self.cancel.RegisterPythonMessageEvent(BUTTON_PRESSED, self.OnCancel)
        window.SetVisible(0)
        _screen = _weakref.ref(self)

    def _Option(self, name):
        return self.options.GetOption(name) if self.options is not None else None

    def _Changer(self, name):
        def changed(widget, event):
            value = _Int(_Value(event), None)
            option = self._Option(name)
            if not self.filling and option is not None and value is not None:
                option.SetCurrentValue(str(value))
            return 0
        return changed

    def Open(self):
        self.options = _Options()
        if self.options is None:
            return False
        self.options.BeginEditing()
        self.filling = True
        try:
            option = self._Option(GRAPHICS[1])
            if self.graphics is not None and option is not None:
                self.graphics.SetStringList(list(option.GetValidValues()))
                self.graphics.SetValueAsString(option.GetCurrentValue())
            for slider, name in self.volumes:
                option = self._Option(name)
                if slider is not None and option is not None:
                    slider.SetCurrentValue(_Int(option.GetCurrentValue(), 0))
            self._FillDistance()
        finally:
            self.filling = False
        self.window.SetVisible(1)
        return True

    def _FillDistance(self):
        option = self._Option(VIEW_DISTANCE[1])
        if self.distance is not None and option is not None:
            tenths = (_Int(option.GetCurrentValue(), 100) + VIEW_DISTANCE_STEP // 2) // VIEW_DISTANCE_STEP
            self.distance.SetCurrentValue(tenths)
            self._ShowDistance(tenths)

    def _ShowDistance(self, tenths):
        if self.distanceText is not None:
            self.distanceText.SetText('%d%%' % (tenths * VIEW_DISTANCE_STEP))

    def OnGraphics(self, widget, event):
        option = self._Option(GRAPHICS[1])
        index = _Int(_Value(event), -1)
        if not self.filling and option is not None:
            values = list(option.GetValidValues())
            if 0 <= index < len(values):
                option.SetCurrentValue(values[index])
                # A level sets the view distance of its own.
                self.filling = True
                try:
                    self._FillDistance()
                finally:
                    self.filling = False
        return 0

    def OnDistance(self, widget, event):
        tenths = _Int(_Value(event), None)
        if tenths is None:
            return 0
        self._ShowDistance(tenths)
        option = self._Option(VIEW_DISTANCE[1])
        if not self.filling and option is not None:
            option.SetCurrentValue(str(tenths * VIEW_DISTANCE_STEP))
        return 0

    def Close(self):
        self.window.SetVisible(0)
        self.options = None

    def OnDone(self, widget, event):
        if self.options is not None:
            self.options.EndEditing()
        self.Close()
        return 2

    def OnCancel(self, widget, event):
        if self.options is not None:
            self.options.CancelChanges()
        self.Close()
        return 2


def Open():
    screen = _screen() if _screen is not None else None
    return screen.Open() if screen is not None else False


# When the front end goes (the world came in): what was set is kept.
def Finish():
    screen = _screen() if _screen is not None else None
    if screen is not None and screen.window.IsVisible():
        screen.OnDone(None, None)
