"""Read weighing scales through the Dalvex library (libDalvex.so).

Slots: ``Slot(n, model=..., port=..., baud=...)`` stores a serial slot's parameters,
``Slot(n, model=..., address=..., tcp_port=...)`` an Ethernet one, ``Slot(n)`` uses what is
stored; ``start()``/``stop()`` or ``with`` run it and ``reading()`` gives every field.

Ports driven directly: ``attach(port, ...)`` opens a serial port, ``read(port, model)`` runs
the model's decoder once and ``detach(port)`` closes it.

Models: ``models()`` lists the library's catalogue, each ``Model`` with its line settings, how
the scale is read, the fields it fills and the commands it takes.

Byte trace: ``Slot(n).trace(True)`` (or ``port.trace(True)``) keeps the slot's or port's latest
reads and writes, ``trace_records()`` gives them as ``TraceRecord`` values.

Failures raise ``DalvexError`` with the kind of failure (``ErrorCode``) and the text, cause
included, that the library recorded for the calling thread: threads never see each other's.
"""

import ctypes
import dataclasses
import enum
from typing import Optional, Union

from ._native import DalvexModelInfo, DalvexReading, DalvexTraceRecord, library

__all__ = [
    "AttachResult", "Command", "DalvexError", "ErrorCode", "Field", "Link", "LinkState", "Model",
    "NO_VALUE", "Port", "Reading", "Record", "Slot", "Status", "TraceRecord",
    "attach", "describe_model", "detach", "framing", "library", "model_count", "model_name",
    "models", "read", "version",
]

__version__ = "0.1.0"

# The value of a field the scale does not supply, and the result of a failed ObtemInformacao.
NO_VALUE = -99999.0


class Field(enum.IntEnum):
    """Information fields of ObtemInformacao."""
    STATUS = 0
    GROSS = 1
    TARE = 2
    NET = 3
    COUNT = 4
    PRODUCT_CODE = 5
    UNIT_PRICE = 6
    TOTAL_PRICE = 7
    DECIMALS = 8
    AVERAGE_WEIGHT = 9
    MANUFACTURE_DATE = 10
    EXPIRY_DATE = 11


class Status(enum.IntEnum):
    """Status values (field 0), also the result codes of the decoders."""
    NO_READING = -1000
    REJECTED = -1
    READ_ERROR = 0
    IN_MOTION = 1
    STABLE = 2
    OUT_OF_RANGE = 3


class Command(enum.IntFlag):
    """Commands a model's scale takes (DalvexModelInfo.commands)."""
    PRICE = 1
    ZERO = 2
    TARE = 4


class AttachResult(enum.IntEnum):
    """Results of AttachScale."""
    OK = 0
    NO_PORT = -2
    INVALID_PORT = -3
    TOO_MANY_FILES = -4
    ACCESS_DENIED = -5
    SETTINGS_FAILED = -6
    TIMEOUTS_FAILED = -7
    EMPTY_FILE = -100
    DISK_FULL = -101
    INVALID_INPUT = -106


class ErrorCode(enum.IntEnum):
    """The kinds of failure the library records for the calling thread (DALVEX_ERROR_*)."""
    NONE = 0
    SLOT_OUT_OF_RANGE = 1
    ALREADY_STARTED = 2
    NOT_STARTED = 3
    FIELD_OUT_OF_RANGE = 4
    NOT_HW_MODEL = 5
    PRICE_OUT_OF_RANGE = 6
    PRICE_BUSY = 7
    PRICE_NOT_ACKNOWLEDGED = 8
    STOPPED_DURING_CALL = 9
    COMMAND_NOT_SUPPORTED = 10
    COMMAND_BUSY = 11
    COMMAND_REFUSED = 12
    COMMAND_NOT_ANSWERED = 13
    NOT_CONFIGURED = 20
    PARAMETERS_CORRUPT = 21
    PARAMETERS_READ_FAILED = 22
    PARAMETERS_WRITE_FAILED = 23
    PORT_IN_USE = 24
    INVALID_ARGUMENT = 25
    PORT_NOT_FOUND = 40
    PORT_INVALID = 41
    TOO_MANY_FILES = 42
    PORT_ACCESS_DENIED = 43
    PORT_SETTINGS_FAILED = 44
    PORT_TIMEOUTS_FAILED = 45
    PORT_OPEN_FAILED = 46
    PORT_GONE = 47
    CONNECTION_FAILED = 48
    FORM_CREATION_FAILED = 60
    OUT_OF_RESOURCES = 61


class DalvexError(Exception):
    """A failure reported by the library: ``code`` is its kind (an ``ErrorCode``; None for a
    failure of this package's own), ``text`` the library's text with its cause, and ``result``
    the result code of a function that returns one (AttachResult for attach)."""

    def __init__(self, text: str, code: Optional[int] = None, result: Optional[int] = None):
        super().__init__(text if code is None else f"{text} (code {int(code)})")
        self.text = text
        self.code = code
        self.result = result


def _last_failure() -> tuple:
    """The calling thread's last failure: its kind (ErrorCode, or the number when this package
    does not know it) and its text with the cause."""
    buffer = ctypes.create_string_buffer(4096)
    code = library().ObtemUltimoErro(buffer, len(buffer))
    try:
        code = ErrorCode(code)
    except ValueError:
        pass
    return code, buffer.value.decode("utf-8", "replace")


def _failure(result: Optional[int] = None) -> DalvexError:
    code, text = _last_failure()
    return DalvexError(text, code, result)


def _status(value) -> Union[Status, int]:
    try:
        return Status(int(value))
    except ValueError:
        return int(value)


@dataclasses.dataclass(frozen=True)
class Reading:
    """One reading: None for a value the scale does not supply."""
    status: Union[Status, int]
    gross: Optional[float] = None
    tare: Optional[float] = None
    net: Optional[float] = None
    count: Optional[float] = None
    product_code: Optional[float] = None
    unit_price: Optional[float] = None
    total_price: Optional[float] = None
    decimals: Optional[int] = None
    average_weight: Optional[float] = None
    manufacture_date: Optional[float] = None
    expiry_date: Optional[float] = None
    unit: Optional[str] = None

    @property
    def valid(self) -> bool:
        """Whether the scale gave a reading (stable, in motion or out of range)."""
        return self.status in (Status.STABLE, Status.IN_MOTION, Status.OUT_OF_RANGE)


class LinkState(enum.IntEnum):
    """Where a slot's link stands (DALVEX_LINK_* of the header)."""
    STOPPED = 0
    READING = 1
    RECONNECTING = 2
    OPENING = 3


class Link(enum.IntEnum):
    """What port n of a model's slot names (DalvexLink of the header): a serial line or a USB
    HID scale."""
    SERIAL = 0
    HID = 1


# The texts of a record, by the names Record.texts uses.
_RECORD_TEXTS = {
    "gross": "gross", "tare": "tare", "net": "net", "unit": "unit", "count": "count",
    "product_code": "productCode", "unit_price": "unitPrice", "total_price": "totalPrice",
    "average_weight": "averageWeight", "manufacture_date": "manufactureDate",
    "expiry_date": "expiryDate",
}


@dataclasses.dataclass(frozen=True)
class Record:
    """A slot's latest reading as one record: the texts exactly as the scale's decoder wrote
    them (None where the model supplies none) beside the status, from one and the same cycle."""
    link_state: Union[LinkState, int]
    status: Union[Status, int]
    sequence: int  # grows with every reading; 0 before the first
    time_ms: Optional[int]  # milliseconds since 1970-01-01 UTC
    texts: dict
    link_problem: Optional[str]  # why the link is down while reconnecting or opening


def version() -> str:
    """The version of this package, which matches the library's it was made with."""
    return __version__


def model_count() -> int:
    """The number of scale models in the library's catalogue."""
    return library().GetScaleRecordCount()


def model_name(model: int) -> str:
    """The catalogue name of a scale model ('' for an unknown number)."""
    buffer = ctypes.create_string_buffer(50)
    library().ObtemNomeBalanca(model, buffer)
    return buffer.value.decode("utf-8", "replace")


@dataclasses.dataclass(frozen=True)
class Model:
    """A scale model of the library's catalogue, as ObtemDescricaoModelo describes it."""
    number: int
    name: str
    data_bits: int
    parity: int  # AttachScale's codes: 0 none, 1 odd, 2 even, 3 mark, 4 space
    stop_bits: int  # AttachScale's codes: 0 one, 2 two
    streams: bool  # True: the scale sends by itself; False: it answers a request
    fields: frozenset  # the Field values its readings can fill (STATUS always)
    commands: Command
    decoder: str  # the decoder export that reads it over an attached port

    @property
    def takes_price(self) -> bool:
        return bool(self.commands & Command.PRICE)


def describe_model(model: int) -> Model:
    """The library's description of a scale model; DalvexError for a number outside the
    catalogue."""
    raw = DalvexModelInfo()
    raw.size = ctypes.sizeof(raw)
    if not library().ObtemDescricaoModelo(model, ctypes.byref(raw)):
        raise _failure()
    return Model(
        number=raw.model, name=raw.name.decode("utf-8", "replace"), data_bits=raw.dataBits,
        parity=raw.parity, stop_bits=raw.stopBits, streams=raw.exchange == 0,
        fields=frozenset(f for f in Field if raw.fields & (1 << f)),
        commands=Command(raw.commands), decoder=raw.decoder.decode("ascii", "replace"))


def models() -> list:
    """Every model of the library's catalogue, model n at index n."""
    return [describe_model(model) for model in range(model_count())]


# ----------------------------------------------------------------------------------------------
# Slots


def _stored_address(address: str) -> str:
    groups = address.split(".")
    if len(groups) != 4 or not all(g.isdigit() and int(g) <= 255 for g in groups):
        raise ValueError(f"not an IPv4 address: {address!r}")
    return ".".join(f"{int(g):03d}" for g in groups)


@dataclasses.dataclass(frozen=True)
class TraceRecord:
    """One read from the scale (``write`` False) or write to it, or a part of a long one:
    its sequence number, its time in milliseconds on the steady clock, and its bytes."""
    sequence: int
    time_ms: int
    write: bool
    data: bytes


# The records a trace keeps (DALVEX_TRACE_CAPACITY of the header).
TRACE_CAPACITY = 1024


def _trace_records(fetch, after: int) -> list:
    records = (DalvexTraceRecord * TRACE_CAPACITY)()
    count = fetch(after, records, TRACE_CAPACITY)
    if count < 0:
        raise _failure()
    return [TraceRecord(r.sequence, r.timeMs, r.direction == 1, bytes(r.data[:r.length]))
            for r in records[:count]]


class Slot:
    """One of the library's eight slots (0 to 7).

    With ``model`` and ``port`` (serial) or ``address`` and ``tcp_port`` (Ethernet) the slot's
    parameters are stored in its file ``Sclpars<n>.sys`` of the working directory; without
    them the stored ones are used."""

    def __init__(self, number: int, model: Optional[int] = None, port: Optional[int] = None,
                 baud: int = 9600, address: Optional[str] = None,
                 tcp_port: Optional[int] = None):
        self.number = number
        self._started = False
        if model is None:
            if port is not None or address is not None or tcp_port is not None:
                raise ValueError("a slot's parameters need the model as well")
            return
        if (port is None) == (address is None):
            raise ValueError("give either port (serial) or address and tcp_port (Ethernet)")
        if address is not None:
            ok = library().SalvaParametrosBalancaEthernet(
                number, model, 0, baud, 1, _stored_address(address).encode(), tcp_port or 0)
        else:
            ok = library().SalvaParametrosBalancaEthernet(
                number, model, port, baud, 0, b"000.000.000.000", 0)
        if not ok:
            raise _failure()

    @property
    def parameters(self) -> dict:
        """The slot's stored parameters."""
        model, port, baud, ethernet, tcp_port = (ctypes.c_int32() for _ in range(5))
        address = ctypes.create_string_buffer(16)
        if not library().ObtemParametrosBalancaEthernet(
                self.number, ctypes.byref(model), ctypes.byref(port), ctypes.byref(baud),
                ctypes.byref(ethernet), address, ctypes.byref(tcp_port)):
            raise _failure()
        return {"model": model.value, "port": port.value, "baud": baud.value,
                "ethernet": bool(ethernet.value), "address": address.value.decode(),
                "tcp_port": tcp_port.value}

    def start(self, wait: bool = True) -> "Slot":
        """Opens the slot's link and starts reading it. With wait=False the call returns at once
        and the library opens the link on its own, trying again until the scale is there: the
        record shows LinkState.OPENING (and its link_problem) until then."""
        start = library().InicializaLeitura if wait else library().IniciaLeitura
        if not start(self.number):
            raise _failure()
        self._started = True
        return self

    def stop(self) -> None:
        """Stops reading (also when not started)."""
        self._started = False
        if not library().FinalizaLeitura(self.number):
            raise _failure()

    def __enter__(self) -> "Slot":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def field(self, field: Field) -> Optional[float]:
        """One information field; None when the scale does not supply it. A slot that is not
        started, or a field out of range, raises DalvexError."""
        value = library().ObtemInformacao(self.number, int(field))
        if value == NO_VALUE:
            code, text = _last_failure()
            if code != ErrorCode.NONE:
                raise DalvexError(text, code)
            return None
        return value

    def reading(self) -> Reading:
        """Every field of the latest reading (waits for the first one)."""
        status = self.field(Field.STATUS)
        values = {f.name.lower(): self.field(f) for f in Field if f is not Field.STATUS}
        if values["decimals"] is not None:
            values["decimals"] = int(values["decimals"])
        return Reading(status=_status(status), **values)

    def record(self) -> Record:
        """The latest reading as one record, without waiting (sequence 0 before the first)."""
        raw = DalvexReading()
        raw.size = ctypes.sizeof(DalvexReading)
        if not library().ObtemLeitura(self.number, ctypes.byref(raw)):
            raise _failure()
        texts = {}
        for name, field in _RECORD_TEXTS.items():
            text = getattr(raw, field).decode("utf-8", "replace")
            texts[name] = text or None
        try:
            link_state = LinkState(raw.linkState)
        except ValueError:
            link_state = raw.linkState
        problem = raw.linkProblem.decode("utf-8", "replace")
        return Record(link_state=link_state, status=_status(raw.status), sequence=raw.sequence,
                      time_ms=raw.timeMs or None, texts=texts, link_problem=problem or None)

    def send_price(self, price: float) -> None:
        """Sends a price per kilogram to the scale of the started slot, whose model must take
        one (``Model.takes_price``)."""
        if not library().EnviaPrecoHW(self.number, float(price)):
            raise _failure()

    def zero(self) -> None:
        """Zeroes the scale of the started slot, whose model must take it
        (``Command.ZERO in Model.commands``); returns once the scale acknowledged. Raises
        ``DalvexError`` otherwise, its code telling why: COMMAND_NOT_SUPPORTED,
        COMMAND_REFUSED (the scale said no: not stable, outside its zero range),
        COMMAND_NOT_ANSWERED, COMMAND_BUSY, NOT_STARTED or STOPPED_DURING_CALL."""
        if not library().ZeraBalanca(self.number):
            raise _failure()

    def tare(self) -> None:
        """Takes the load on the scale of the started slot as tare, as ``zero`` does the zero
        (``Command.TARE``), with the same failures."""
        if not library().TaraBalanca(self.number):
            raise _failure()

    def trace(self, on: bool) -> None:
        """Switches the slot's byte trace on (emptied) or off (kept), started or not."""
        if not library().AtivaRastreio(self.number, bool(on)):
            raise _failure()

    def trace_records(self, after: int = 0) -> list:
        """The trace's records whose sequence is above ``after``, oldest first."""
        return _trace_records(lambda *args: library().ObtemRastreio(self.number, *args), after)


# ----------------------------------------------------------------------------------------------
# Ports driven directly


class Port:
    """A serial port opened with AttachScale; closed by detach(), close() or ``with``."""

    def __init__(self, handle: ctypes.c_void_p, number: int):
        self.handle = handle
        self.number = number

    def close(self) -> None:
        detach(self)

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, *exc) -> None:
        if self.handle is not None:
            self.close()

    def trace(self, on: bool) -> None:
        """Switches the port's byte trace on (emptied) or off (kept)."""
        if not library().AtivaRastreioPorta(ctypes.byref(self._open()), bool(on)):
            raise _failure()

    def trace_records(self, after: int = 0) -> list:
        """The port's trace records whose sequence is above ``after``, oldest first."""
        handle = self._open()
        return _trace_records(
            lambda *args: library().ObtemRastreioPorta(ctypes.byref(handle), *args), after)

    def _open(self) -> ctypes.c_void_p:
        if self.handle is None:
            raise DalvexError("the port is closed", 0)
        return self.handle


def framing(model: int):
    """The line settings (data bits, stop bits, parity) a model needs, from its description."""
    described = describe_model(model)
    return described.data_bits, described.stop_bits, described.parity


def attach(port: int, baud: int = 9600, data_bits: int = 8, stop_bits: int = 0,
           parity: int = 0, model: Optional[int] = None) -> Port:
    """Opens serial port COM<port>; with ``model`` in that model's line settings."""
    if model is not None:
        data_bits, stop_bits, parity = framing(model)
    handle = ctypes.c_void_p()
    code = library().AttachScale(ctypes.byref(handle), port, baud, data_bits, stop_bits, parity)
    if code != AttachResult.OK:
        try:
            code = AttachResult(code)
        except ValueError:
            pass
        raise _failure(code)
    return Port(handle, port)


def detach(port: Port) -> None:
    """Closes a port opened by attach()."""
    if port.handle is None:
        return
    handle, port.handle = port.handle, None
    if not library().DettachScale(ctypes.byref(handle)):
        raise DalvexError("the port was not open", 0)


def _number(buffer) -> Optional[float]:
    text = buffer.value.decode("ascii", "replace").strip().replace(",", ".")
    try:
        return float(text) if text else None
    except ValueError:
        return None


def read(port: Port, model: int) -> Reading:
    """One reading of a scale of ``model`` on ``port``, through the model's decoder."""
    if port.handle is None:
        raise DalvexError("the port is closed")
    decoder = describe_model(model).decoder
    lib = library()
    h = ctypes.byref(port.handle)
    buf = ctypes.create_string_buffer
    if decoder == "ReadHW":
        net, unit_price, total_price, code = buf(9), buf(7), buf(7), buf(7)
        status = lib.ReadHW(h, net, unit_price, total_price, code)
        return Reading(_status(status), net=_number(net), unit_price=_number(unit_price),
                       total_price=_number(total_price), product_code=_number(code))
    if decoder == "ReadQMR":
        gross, tare, net, count, code = buf(9), buf(9), buf(9), buf(6), buf(7)
        status = lib.ReadQMR(h, gross, tare, net, count, code)
        return Reading(_status(status), gross=_number(gross), tare=_number(tare),
                       net=_number(net), count=_number(count), product_code=_number(code))
    if decoder == "ReadZQ":
        gross, tare, net, count, code = buf(9), buf(9), buf(9), buf(6), buf(7)
        average, made, expires = buf(9), buf(7), buf(7)
        status = lib.ReadZQ(h, gross, tare, net, count, code, average, made, expires)
        return Reading(_status(status), gross=_number(gross), tare=_number(tare),
                       net=_number(net), count=_number(count), product_code=_number(code),
                       average_weight=_number(average), manufacture_date=_number(made),
                       expiry_date=_number(expires))
    if decoder in ("ReadQMTContadora", "ReadLD2052"):
        gross, tare, net, count, average = buf(9), buf(9), buf(9), buf(6), buf(9)
        status = getattr(lib, decoder)(h, gross, tare, net, count, average)
        return Reading(_status(status), gross=_number(gross), tare=_number(tare),
                       net=_number(net), count=_number(count), average_weight=_number(average))
    if decoder != "ReadScale":
        raise DalvexError(f"model {model} is read by {decoder}, which this package does not call")
    gross, tare, net, unit = buf(9), buf(9), buf(9), buf(3)
    status = lib.ReadScale(h, model, gross, tare, net, unit)
    return Reading(_status(status), gross=_number(gross), tare=_number(tare), net=_number(net),
                   unit=unit.value.decode("ascii", "replace") or None)
