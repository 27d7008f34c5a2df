"""An RFC 2217 server made of pyserial's own PortManager, for the tests' table of servers.

Usage: pyserial_server.py DEVICE PORT

Serves DEVICE on 127.0.0.1:PORT to one client at a time, as pyserial's example server does,
except that a line without modem lines (a pseudo-terminal) is taken as a UART whose DTR and
RTS may be set and whose CTS, DSR, RI and CD read low: the example dies on such a line.
"""

import socket
import sys
import threading

import serial
import serial.rfc2217


class LineWithoutModemLines(serial.Serial):
    def _update_dtr_state(self):
        try:
            super()._update_dtr_state()
        except OSError:
            pass

    def _update_rts_state(self):
        try:
            super()._update_rts_state()
        except OSError:
            pass

    def _modem_line(self, name):
        try:
            return getattr(serial.Serial, name).fget(self)
        except OSError:
            return False

    cts = property(lambda self: self._modem_line("cts"))
    dsr = property(lambda self: self._modem_line("dsr"))
    ri = property(lambda self: self._modem_line("ri"))
    cd = property(lambda self: self._modem_line("cd"))


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def serve(line, client):
    connection = Connection(client)
    manager = serial.rfc2217.PortManager(line, connection)
    done = threading.Event()

    def line_to_network():
        while not done.is_set():
            try:
                data = line.read(line.in_waiting or 1)
                if data:
                    connection.write(b"".join(manager.escape(data)))
                manager.check_modem_lines()
            except (OSError, serial.SerialException):
                break
        done.set()

    reader = threading.Thread(target=line_to_network, daemon=True)
    reader.start()
    try:
        while not done.is_set():
            data = client.recv(1024)
            if not data:
                break
            line.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    done.set()
    reader.join()


def main():
    device, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        line = LineWithoutModemLines(device, 9600, timeout=0.05)
        try:
            serve(line, client)
        finally:
            line.close()
            client.close()


if __name__ == "__main__":
    main()
