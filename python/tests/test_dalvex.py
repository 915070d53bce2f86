"""The package against the real library and the scale simulator."""

import pathlib
import random
import re
import socket
import time

import pytest

import dalvex
from dalvex import Field, Status

HEADER = (pathlib.Path(__file__).resolve().parents[2] / "library" / "include" / "dalvex"
          / "Dalvex.h")


def header_values(prefix):
    text = HEADER.read_text(encoding="utf-8")
    return {m.group(1): int(m.group(2))
            for m in re.finditer(rf"^\s*{prefix}_(\w+) = (-?\d+)", text, re.MULTILINE)}


@pytest.mark.parametrize("enum, prefix, skip", [
    (dalvex.Field, "DALVEX_FIELD", {"COUNT_OF_FIELDS"}),
    (dalvex.Status, "DALVEX_STATUS", set()),
    (dalvex.AttachResult, "DALVEX_ATTACH", set()),
    (dalvex.LinkState, "DALVEX_LINK", {"SERIAL", "HID"}),
    (dalvex.Link, "DALVEX_LINK", {"STOPPED", "READING", "RECONNECTING", "OPENING"}),
    (dalvex.Command, "DALVEX_COMMAND", set()),
    (dalvex.ErrorCode, "DALVEX_ERROR", set()),
])
def test_enums_match_the_header(enum, prefix, skip):
    expected = {name: value for name, value in header_values(prefix).items() if name not in skip}
    assert expected, "no constants found in the header"
    assert {member.name: member.value for member in enum} == expected


def test_failed_information_is_the_no_value_mark_not_zero(workdir):
    # Without a declared double result, ctypes reads the integer register and gives 0.
    assert dalvex.library().ObtemInformacao(0, 1) == dalvex.NO_VALUE
    with pytest.raises(dalvex.DalvexError) as raised:
        dalvex.Slot(0).field(Field.GROSS)
    assert raised.value.text  # the library's own text for a slot that is not started


def test_catalogue():
    count = dalvex.model_count()
    assert dalvex.model_name(0)
    assert dalvex.model_name(count) == ""
    models = dalvex.models()
    assert [m.number for m in models] == list(range(count))
    assert all(m.name == dalvex.model_name(m.number) for m in models)
    assert dalvex.framing(0) == (7, 2, 2) and dalvex.framing(1) == (8, 0, 0)
    hw = models[9]
    assert hw.takes_price and hw.decoder == "ReadHW" and not hw.streams
    assert {Field.NET, Field.UNIT_PRICE, Field.TOTAL_PRICE} <= hw.fields
    assert Field.GROSS not in hw.fields
    assert [m.number for m in models if m.takes_price] == [9]
    for number in (count, -1):
        with pytest.raises(dalvex.DalvexError) as raised:
            dalvex.describe_model(number)
        assert raised.value.text == f"O modelo da balança deve estar entre 0 e {count - 1}."


def test_slot_reads_every_field_with_none_for_what_the_model_lacks(simulator):
    simulator("--model", "0", "--weight", "12.34", "--tare", "1", "--interval", "20")
    with dalvex.Slot(0, model=0, port=1, baud=9600) as scale:
        reading = scale.reading()
    assert reading.status is Status.STABLE and reading.valid
    assert (reading.gross, reading.tare, reading.net) == pytest.approx((13.34, 1.0, 12.34))
    assert reading.decimals == 2
    assert reading.count is None and reading.unit_price is None and reading.expiry_date is None
    assert dalvex.Slot(0).parameters == {"model": 0, "port": 1, "baud": 9600, "ethernet": False,
                                         "address": "000.000.000.000", "tcp_port": 0}


def test_record_holds_the_scales_texts_of_one_cycle(simulator):
    import ctypes
    size = re.search(r"DALVEX_READING_SIZE_V1 (\d+)u", HEADER.read_text(encoding="utf-8"))
    assert ctypes.sizeof(dalvex._native.DalvexReading) == int(size.group(1))
    assert dalvex.Slot(0).record().link_state is dalvex.LinkState.STOPPED
    simulator("--model", "0", "--weight", "12.34", "--tare", "1", "--interval", "20")
    with dalvex.Slot(0, model=0, port=1, baud=9600) as scale:
        scale.reading()  # waits for the first cycle
        record = scale.record()
    assert record.link_state is dalvex.LinkState.READING and record.status is Status.STABLE
    assert record.sequence > 0 and record.time_ms and record.link_problem is None
    assert float(record.texts["net"].replace(",", ".")) == pytest.approx(12.34)
    assert float(record.texts["tare"].replace(",", ".")) == pytest.approx(1.0)
    assert record.texts["count"] is None


def free_tcp_port():
    """A loopback port that the slot file can hold (at most four digits)."""
    for port in random.sample(range(2000, 10000), 200):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free TCP port below 10000")


def test_stored_slot_and_ethernet_slot(simulator):
    tcp_port = free_tcp_port()
    simulator("--model", "13", "--tcp", str(tcp_port), "--weight", "1.25", "--tare", "0.1",
              "--decimals", "3", "--count", "125", link=None)
    dalvex.Slot(2, model=13, address="127.0.0.1", tcp_port=tcp_port)
    with dalvex.Slot(2) as scale:  # what is stored
        reading = scale.reading()
    assert reading.status is Status.STABLE
    assert reading.net == pytest.approx(1.25) and reading.count == 125
    assert reading.average_weight == pytest.approx(0.01)
    assert dalvex.Slot(2).parameters["address"] == "127.000.000.001"


def test_start_without_waiting_opens_once_the_scale_listens(simulator):
    tcp_port = free_tcp_port()
    scale = dalvex.Slot(3, model=0, address="127.0.0.1", tcp_port=tcp_port)
    scale.start(wait=False)
    try:
        deadline = time.monotonic() + 10
        record = scale.record()
        while record.link_problem is None and time.monotonic() < deadline:
            time.sleep(0.01)
            record = scale.record()
        assert record.link_state is dalvex.LinkState.OPENING
        assert "10061" in record.link_problem
        simulator("--model", "0", "--tcp", str(tcp_port), "--weight", "1.25", link=None)
        deadline = time.monotonic() + 10
        while scale.record().status is not Status.STABLE and time.monotonic() < deadline:
            time.sleep(0.01)
        record = scale.record()
        assert record.link_state is dalvex.LinkState.READING and record.status is Status.STABLE
        assert float(record.texts["net"].replace(",", ".")) == pytest.approx(1.25)
    finally:
        scale.stop()


@pytest.mark.parametrize("make, code, text", [
    (lambda: dalvex.Slot(5).start(), dalvex.ErrorCode.NOT_CONFIGURED,
     "Os parâmetros da balança não foram configurados."),
    (lambda: dalvex.Slot(8).start(), dalvex.ErrorCode.SLOT_OUT_OF_RANGE,
     "O número da balança deve estar entre 0 e 7."),
    (lambda: dalvex.Slot(1, model=0, port=7).start(), dalvex.ErrorCode.PORT_NOT_FOUND,
     "Erro abrindo porta de comunicação especificada. (COM7 leva a gone7, que não existe)"),
    (lambda: (dalvex.Slot(2, model=0, port=1), dalvex.Slot(3, model=0, port=1)),
     dalvex.ErrorCode.PORT_IN_USE,
     "A Porta Serial selecionada já está sendo usada em outra balança."),
])
def test_slot_failures_raise_the_threads_code_and_text(workdir, make, code, text):
    (workdir / "COM7").symlink_to("gone7")  # a dangling entry: no real device is tried
    with pytest.raises(dalvex.DalvexError) as raised:
        make()
    assert raised.value.code is code
    assert raised.value.text == text


def test_a_thread_never_raises_another_threads_failure(simulator):
    """Slot.field() of a started slot, for a field its model lacks, gives None even while
    another thread fails at every call on a slot that is not started."""
    import threading
    simulator("--model", "0", "--weight", "1.5", "--interval", "20")
    rounds = 3000
    others = []
    start = threading.Barrier(2)

    def fail_elsewhere():
        start.wait()
        for _ in range(rounds):
            try:
                dalvex.Slot(6).field(Field.GROSS)
            except dalvex.DalvexError as error:
                others.append(error.code)

    with dalvex.Slot(0, model=0, port=1) as scale:
        scale.reading()
        other = threading.Thread(target=fail_elsewhere)
        other.start()
        start.wait()
        try:
            missing = [scale.field(Field.UNIT_PRICE) for _ in range(rounds)]
        finally:
            other.join()
    assert missing == [None] * rounds
    assert others == [dalvex.ErrorCode.NOT_STARTED] * rounds


def test_price_is_sent_and_refusal_raises(simulator):
    sim = simulator("--model", "9", "--weight", "1.234", "--decimals", "3")
    with dalvex.Slot(0, model=9, port=1) as scale:
        scale.send_price(12.5)
        sim.stdin.write("reply none\n")
        sim.stdin.flush()
        for line in sim.stdout:
            if line.startswith("ok: "):
                break
        with pytest.raises(dalvex.DalvexError) as raised:
            scale.send_price(3)
        assert raised.value.code is dalvex.ErrorCode.PRICE_NOT_ACKNOWLEDGED
        assert scale.reading().unit_price == 1250


@pytest.mark.parametrize("model, scale, expected", [
    ("0", ["--weight", "12.34", "--tare", "1"], {"gross": 13.34, "net": 12.34, "unit": "kg"}),
    # The two decoders exported under C++ names.
    ("21", ["--weight", "12", "--tare", "0.5", "--decimals", "3"], {"gross": 12.5, "net": 12.0}),
    ("22", ["--weight", "12.34"], {"gross": 12.34, "net": None}),
    ("9", ["--weight", "1.234", "--decimals", "3", "--price", "12.50"],
     {"net": 1.234, "unit_price": 1250, "total_price": 1542}),
])
def test_flat_api_reads_through_the_model_decoder(simulator, model, scale, expected):
    simulator("--model", model, "--interval", "20", *scale)
    with dalvex.attach(1, model=int(model)) as port:
        reading = dalvex.read(port, int(model))
    assert reading.status is Status.STABLE
    for name, value in expected.items():
        assert getattr(reading, name) == (pytest.approx(value) if isinstance(value, float)
                                          else value), name
    with pytest.raises(dalvex.DalvexError):
        dalvex.read(port, int(model))  # closed


def test_traces_show_the_bytes_of_a_slot_and_of_a_port(simulator):
    simulator("--model", "9", "--weight", "1.234", "--decimals", "3", "--price", "12.50")
    slot = dalvex.Slot(0, model=9, port=1)
    slot.trace(True)
    with slot:
        slot.reading()
    records = slot.trace_records()
    assert any(r.write and r.data == b"\x05" for r in records)
    assert b"001250" in b"".join(r.data for r in records if not r.write)
    assert slot.trace_records(after=records[-1].sequence) == []
    with dalvex.attach(1, model=9) as port:
        assert port.trace_records() == []
        port.trace(True)
        dalvex.read(port, 9)
        assert [r.data for r in port.trace_records() if r.write] == [b"\x05"]
    with pytest.raises(dalvex.DalvexError):
        port.trace_records()


def test_attach_failure_carries_code_and_text(workdir):
    (workdir / "COM2").write_text("not a port")
    (workdir / "COM7").symlink_to("gone7")
    cases = [
        (7, dalvex.AttachResult.NO_PORT, dalvex.ErrorCode.PORT_NOT_FOUND,
         "Erro abrindo porta de comunicação especificada. (COM7 leva a gone7, que não existe)"),
        (2, dalvex.AttachResult.INVALID_PORT, dalvex.ErrorCode.PORT_INVALID,
         "Porta de comunicação inválida. (COM2 não é uma porta serial)"),
    ]
    for number, result, code, text in cases:
        with pytest.raises(dalvex.DalvexError) as raised:
            dalvex.attach(number)
        assert raised.value.result is result
        assert raised.value.code is code
        assert raised.value.text == text


def test_zero_and_tare_raise_the_library_code_when_refused(simulator):
    simulator("--model", "9", "--weight", "1.234", "--decimals", "3")
    assert not dalvex.describe_model(9).commands & (dalvex.Command.ZERO | dalvex.Command.TARE)
    with dalvex.Slot(0, model=9, port=1) as scale:
        for command in (scale.zero, scale.tare):
            with pytest.raises(dalvex.DalvexError) as raised:
                command()
            assert raised.value.code is dalvex.ErrorCode.COMMAND_NOT_SUPPORTED
            assert "não aceita este comando" in str(raised.value)
    with pytest.raises(dalvex.DalvexError) as raised:
        dalvex.Slot(1).tare()
    assert raised.value.code is dalvex.ErrorCode.NOT_STARTED
