# The login screen: the front end's window script. The player types an
# account name and a password and presses Login, which hands both to the
# session's login (client/session.py); Quit ends the client; Settings opens
# the settings screen (client/ui/SettingsScreen.py). The check box shows or
# hides the news line.
import mvmain

# The message a push button sends when it is clicked.
BUTTON_PRESSED = 13
VALUE_CHANGED = 22
# A key's press, and the shift modifier of a keyboard event.
KEY_DOWN = 1
MOD_NONE = 0
MOD_SHIFT = 1

LABELS = {
    'LoginAccountLabel': 'Account',
    'LoginPasswordLabel': 'Password',
    'LoginButtonLabel': 'Log in',
    'QuitButtonLabel': 'Quit',
    'SettingsButtonLabel': 'Settings',
    'LoginShowNewsLabel': 'Show the news',
}
PROMPT = 'Enter your account name and password.'


def _Child(widget, uiid):
    # A child by id, one level down; None when there is none.
    return getattr(widget, uiid, None)


class LoginScreen(object):
    def Init(self):
        window = self.window
        self.account = _Child(window, 'LoginAccount')
        self.password = _Child(window, 'LoginPassword')
        self.login = _Child(window, 'LoginButton')
        self.quit = _Child(window, 'QuitButton')
        self.settings = _Child(window, 'SettingsButton')
        self.news = _Child(window, 'FrontEndNews')
        self.showNews = _Child(window, 'LoginShowNews')
        for uiid, text in LABELS.items():
            label = self._Label(uiid)
            if label is not None:
                label.SetText(text)
        if self.login is not None:
            self.login.RegisterPythonMessageEvent(BUTTON_PRESSED, self.OnLogin)
        if self.quit is not None:
            self.quit.RegisterPythonMessageEvent(BUTTON_PRESSED, self.OnQuit)
        if self.settings is not None:
            self.settings.RegisterPythonMessageEvent(BUTTON_PRESSED, self.OnSettings)
        if self.showNews is not None:
            self.showNews.SetChecked(1)
            self.showNews.RegisterPythonMessageEvent(VALUE_CHANGED, self.OnShowNews)
        # Tab and Shift+Tab move between the two boxes, so that a password
        # typed after Tab never lands in the visible account box; Enter in
        # the account box goes on to the password, in the password box it
        # logs in.
        for box in (self.account, self.password):
            if box is not None:
                box.RegisterPythonKeyboardEvent('tab', KEY_DOWN, MOD_NONE, self.OnNextBox)
                box.RegisterPythonKeyboardEvent('tab', KEY_DOWN, MOD_SHIFT, self.OnNextBox)
        if self.account is not None:
            self.account.RegisterPythonKeyboardEvent('enter', KEY_DOWN, MOD_NONE, self.OnAccountEnter)
        if self.password is not None:
            self.password.RegisterPythonKeyboardEvent('enter', KEY_DOWN, MOD_NONE, self.OnLogin)
        if self.account is not None:
            self.account.SetKeyboardFocus(1)
        from client import session
        session.SetLoginScreen(self)

    def _Label(self, uiid):
        # Labels stand in the window or inside their button or check box.
        for holder in (self.window, self.login, self.quit, self.settings, self.showNews):
            found = _Child(holder, uiid) if holder is not None else None
            if found is not None:
                return found
        return None

    # A user's account given beforehand: typed in already, the password next.
    def FillAccount(self, name):
        if self.account is None or not name:
            return
        self.account.SetText(name)
        if self.password is not None:
            self.password.SetKeyboardFocus(1)

    def Texts(self):
        account = self.account.GetText() if self.account is not None else ''
        password = self.password.GetText() if self.password is not None else ''
        return account, password

    # With two boxes the next and the previous one are the same: the other.
    def OnNextBox(self, widget, event):
        other = self.account if widget is self.password else self.password
        if other is not None:
            other.SetKeyboardFocus(1)
        return 2

    def OnAccountEnter(self, widget, event):
        if self.password is not None:
            self.password.SetKeyboardFocus(1)
        return 2

    def OnLogin(self, widget, event):
        account, password = self.Texts()
        if self.password is not None:
            self.password.Clear()
        from client import frontend
        from client import session
        gc = mvmain.GetGameClient()
        if gc is not None and hasattr(gc, 'AuthLogin') and session.GetSession() is not None:
            session.LoginWith(account, password)
        else:
            frontend.SetStatus('Account: %s' % account)
        return 2

    def OnQuit(self, widget, event):
        mvmain.PostQuitRequest()
        return 2

    def OnSettings(self, widget, event):
        from client.ui import SettingsScreen
        SettingsScreen.Open()
        return 2

    def OnShowNews(self, widget, event):
        if self.news is not None and self.showNews is not None:
            self.news.SetVisible(1 if self.showNews.IsChecked() else 0)
        return 0
