#!/usr/bin/python3
"""RTSP server for tests: serves GStreamer launch lines on 127.0.0.1.

Usage: rtsp_server.py [--port N] [--user U --password P [--digest]] [--log FILE]
                      [--udp-only] [--tls-cert FILE --tls-key FILE]
                      --mount NAME=LAUNCH [--mount ...]
With --user every mount asks for that login (Basic, or Digest with --digest).
With --udp-only the mounts refuse RTP over the RTSP connection (461 Unsupported Transport).
With --tls-cert the server speaks RTSP over TLS (rtsps://) with that certificate and key.
With --log every client connection ("client") and RTSP session ("session") adds a line to FILE.
Prints "READY <port>" once it listens; ends when its standard input closes.
"""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mount", action="append", default=[])
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--digest", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("--udp-only", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    guarded = args.user is not None or args.tls_cert is not None
    if guarded:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "viewer")
        if args.user is None:
            auth.set_default_token(token)
        elif args.digest:
            auth.add_digest(args.user, args.password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        else:
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        if args.tls_cert is not None:
            auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(args.tls_cert, args.tls_key))
        server.set_auth(auth)
    if args.log:
        log = open(args.log, "a", buffering=1)

        def connected(_server, client):
            log.write("client\n")
            client.connect("new-session", lambda *_: log.write("session\n"))

        server.connect("client-connected", connected)
    mounts = server.get_mount_points()
    for mount in args.mount:
        name, _, launch = mount.partition("=")
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        # Every client gets its own pipeline, so a finite stream starts over on reconnect.
        factory.set_shared(False)
        if args.udp_only:
            factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
        if guarded:
            role, _ = Gst.Structure.from_string(
                "viewer, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")
            factory.add_role_from_structure(role)
        mounts.add_factory("/" + name, factory)
    if server.attach(None) == 0:
        print("FAILED", flush=True)
        return 1

    loop = GLib.MainLoop()
    # The parent holds our standard input; when it goes away, so do we.
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                      lambda *_: (loop.quit(), False)[1])
    print("READY %d" % server.get_bound_port(), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
