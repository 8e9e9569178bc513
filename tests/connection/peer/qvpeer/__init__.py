"""A stand-in server for tests: the client's wire format (framing) and a
server that answers messages through a table of handlers (server)."""
