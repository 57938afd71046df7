# The way into the game: log in to the login server with the account typed
# into the login screen (or, when the starting script hands over both an
# account and a password in the environment, with those at once), take the
# first game server of the list, then log in to that game server with the
# ticket the selection gave. The login client's and the game connection's events arrive
# here, on the current input state. Every failure ends on the front end with
# its reason in the status line.
import _weakref

import mvmain
import sysentity

from client import entitymanager
from client import frontend
from client import voice
from client import zone

ACCOUNT_VARIABLE = 'MV_ACCOUNT'
PASSWORD_VARIABLE = 'MV_PASSWORD'
DEFAULT_LOGIN_PORT = 7770
# LoginToGameServer's kind for a ticket from the login server.
TICKET_LOGIN = 1

CONNECTING = 'Connecting to the login server...'
LOGGING_IN = 'Logging in...'
ENTERING = 'Entering Morvane...'
PROMPT = 'Enter your account name and password.'

_session = None
# A weak reference (the interpreter's built-in module: the client carries no
# standard library): the login screen belongs to its window, which the UI
# deletes; held here it would outlive it.
_loginScreen = None


class Session(object):
    def __init__(self, gc, account, password):
        self.gc = gc
        self.account = account
        self.password = password
        self.state = 'idle'
        self.server = None
        self.ticket = None

    def Fail(self, text):
        self.state = 'failed'
        self.password = None
        frontend.SetStatus(text)

    # Without both an account and a password the login screen asks for them.
    def Prompt(self):
        if self.state in ('idle', 'waiting'):
            self.state = 'waiting'
            frontend.SetStatus(PROMPT)
            screen = _loginScreen() if _loginScreen is not None else None
            if screen is not None:
                screen.FillAccount(self.account)

    def LoginWith(self, account, password):
        if self.state not in ('idle', 'waiting', 'failed'):
            return False
        if not account or not password:
            self.password = None
            frontend.SetStatus(PROMPT)
            return False
        if self.state == 'failed':
            # A refused attempt may have left the login connection open.
            self.gc.AuthClose()
        self.account, self.password = account, password
        self.server = self.ticket = None
        self.state = 'idle'
        self.Begin()
        return True

    def Begin(self):
        frontend.SetStatus(CONNECTING)
        if not self.account or not self.password:
            self.Fail('No account to log in with: start the client with scripts/run.sh.')
            return
        host, port = LoginServer(self.gc)
        self.state = 'connecting'
        if not self.gc.AuthConnect(host, port):
            self.Fail('Unable to reach the login server at %s:%d.' % (host, port))

    # The login client's events.
    def AuthOnConnected(self):
        if self.state != 'connecting':
            return
        frontend.SetStatus(LOGGING_IN)
        self.state = 'logging in'
        password, self.password = self.password, None
        if not self.gc.AuthLogin(self.account, password, 0, 0):
            self.Fail('The login could not be sent.')

    def AuthOnConnectionFailed(self):
        if self.state == 'connecting':
            self.Fail('Unable to reach the login server.')

    def AuthOnDisconnected(self):
        if self.state in ('connecting', 'logging in', 'choosing a server'):
            self.Fail('The connection to the login server was lost.')

    def AuthRecvLoginFail(self, reason):
        self.Fail('The login was refused: wrong account name or password (reason %d).' % reason)

    def AuthRecvBlockedAccount(self, value):
        self.Fail('The login was refused: the account is blocked.')

    def AuthRecvBlockedAccountMsg(self, texts):
        self.Fail('The login was refused: the account is blocked.')

    def AuthRecvLoginOk(self, *values):
        if self.state != 'logging in':
            return
        self.state = 'choosing a server'
        if not self.gc.AuthRequestServerList():
            self.Fail('The server list could not be requested.')

    def AuthRecvServerListEx(self, servers, extra):
        if self.state != 'choosing a server' or self.server is not None:
            return
        if not servers:
            self.Fail('The login server lists no game server.')
            return
        server_id, address, port = servers[0][0], servers[0][1], servers[0][2]
        self.server = (address, port)
        if not self.gc.AuthSelectServer(server_id):
            self.Fail('The game server could not be selected.')

    def AuthRecvServerFail(self, reason):
        self.Fail('The login server refused the request (reason %d).' % reason)

    def AuthRecvPlayFail(self, reason):
        self.Fail('The game server is not available (reason %d).' % reason)

    def AuthRecvPlayOk(self, value1, value2, server):
        if self.state != 'choosing a server' or self.server is None:
            return
        self.ticket = (value1, value2)
        self.state = 'entering'
        frontend.SetStatus(ENTERING)
        # The login server's part is done.
        self.gc.AuthClose()
        address, port = self.server
        if not self.gc.ConnectToGameServer(address, port):
            self.Fail('Unable to reach the game server at %s:%d.' % (address, port))

    def AuthRecvAccountKicked(self, reason):
        if self.state != 'failed':
            self.Fail('The login server ended the session (reason %d).' % reason)

    # The game connection's events.
    def GameOnConnect(self):
        if self.state != 'entering':
            return
        if not self.gc.LoginToGameServer(TICKET_LOGIN, self.ticket[0], self.ticket[1]):
            self.Fail('The game login could not be sent.')

    def GameOnConnectFail(self):
        if self.state == 'entering':
            self.Fail('Unable to reach the game server.')

    def GameOnDisconnect(self):
        voice.Stop(self.gc)
        zone.Leave()
        if self.state in ('entering', 'playing'):
            self.Fail('The connection to the game server was lost.')

    def GameRecvLoginSuccess(self):
        if self.state == 'entering':
            self.state = 'playing'
            address, port = self.server
            voice.Start(self.gc, address, port)

    def GameRecvLoginFailed(self, reason):
        why = self.gc.GetServerVersionString()
        self.Fail('The game server refused the login: %s (reason %d).' % (why or 'no reason given', reason))

    def GameRecvLoginHandoffFailed(self, reason):
        self.Fail('The game server refused the login (reason %d).' % reason)

    # A zone the client cannot build: back to the front end, out of the game.
    def LeaveGame(self, text):
        playing = self.state in ('entering', 'playing')
        self.Fail(text)
        if playing:
            self.gc.DisconnectFromGameServer()


def LoginServer(gc):
    config = gc.GetLoginConfig()
    host = config.GetItemAsString('Auth', 'Host', 'localhost')
    port = config.GetItemAsInt('Auth', 'Port', DEFAULT_LOGIN_PORT)
    return host, port


def Start(gc):
    global _session
    _session = Session(gc, frontend.Environment(ACCOUNT_VARIABLE), frontend.TakeEnvironment(PASSWORD_VARIABLE))
    entitymanager.Register(sysentity.CurrentInputStateId, _session)
    # The status line exists once the UI file has loaded, after this start:
    # the first frame begins, or asks on the login screen.
    first = 'Begin' if _session.account and _session.password else 'Prompt'
    entitymanager.AddMethodCall(sysentity.CurrentInputStateId, first, (), 0)


def SetLoginScreen(screen):
    global _loginScreen
    _loginScreen = _weakref.ref(screen) if screen is not None else None


def LoginWith(account, password):
    if _session is None:
        return False
    return _session.LoginWith(account, password)


def GetSession():
    return _session


def LeaveGame(text):
    if _session is not None:
        _session.LeaveGame(text)
    else:
        frontend.SetStatus(text)
