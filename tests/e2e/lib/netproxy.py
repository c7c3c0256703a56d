#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that delays what it carries, as a network link
would: each way takes half the round trip, plus or minus half the jitter,
in order (a chunk is never passed before the one read ahead of it).

  netproxy.py LISTEN_PORT TARGET_PORT RTT_MS JITTER_MS LIFETIME_S [PORT_FILE]

LISTEN_PORT 0 picks a free port; the port is written to PORT_FILE (or
printed) once the proxy listens. SIGUSR1 drops every connection (a link
that breaks); later connections are carried again. The proxy ends after
LIFETIME_S seconds whatever happens.
"""
import asyncio
import random
import signal
import sys
import time


async def pump(reader, writer, half_rtt, half_jitter):
    """Reads from reader and writes to writer, each chunk delayed."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.ensure_future(deliver())
    last = 0.0
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            due = time.monotonic() + half_rtt + random.uniform(-half_jitter, half_jitter)
            last = max(last, due)
            await queue.put((last, data))
    except (ConnectionError, asyncio.CancelledError):
        pass
    await queue.put((last, None))
    try:
        await sender
    except (ConnectionError, asyncio.CancelledError):
        pass


async def main():
    listen, target = int(sys.argv[1]), int(sys.argv[2])
    half_rtt = float(sys.argv[3]) / 2000.0
    half_jitter = float(sys.argv[4]) / 2000.0
    lifetime = float(sys.argv[5])
    port_file = sys.argv[6] if len(sys.argv) > 6 else None
    links = set()

    async def carry(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            return
        task = asyncio.ensure_future(
            asyncio.gather(
                pump(client_reader, server_writer, half_rtt, half_jitter),
                pump(server_reader, client_writer, half_rtt, half_jitter),
            )
        )
        links.add((task, client_writer, server_writer))
        try:
            await task
        except asyncio.CancelledError:
            pass
        finally:
            links.discard((task, client_writer, server_writer))
            for w in (client_writer, server_writer):
                w.transport.abort()

    def drop():
        for task, a, b in list(links):
            a.transport.abort()
            b.transport.abort()
            task.cancel()

    server = await asyncio.start_server(carry, "127.0.0.1", listen)
    port = server.sockets[0].getsockname()[1]
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write(f"{port}\n")
        import os

        os.replace(port_file + ".tmp", port_file)
    else:
        print(port, flush=True)
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, drop)
    await asyncio.sleep(lifetime)
    drop()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
