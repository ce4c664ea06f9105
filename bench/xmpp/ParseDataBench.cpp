// The receive path of the client (decoding, framing, parsing, dispatch to no-op
// handlers) over a stream of typical stanzas handed over in 64 KiB chunks, next to
// QXmlStreamReader reading the same chunks. Arg 1 and 16 are the stream's size in
// units of 256 stanzas; compare the time per stanza between the two sizes (linear
// cost) and between the two readers (the ratio).

#include "BenchRatios.h"
#include "Jabber.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// One unit is 256 stanzas, so Arg 16 gives 4096: 2048 presences and 2048 messages.
constexpr int StanzasPerUnit = 256;
// Chunks are byte slices, so a stanza, a tag or a multi-byte UTF-8 character can fall across the
// boundary between two chunks.
constexpr qsizetype ChunkSize = 64 * 1024;

// The derived class makes the protected ParseData and SetStreamState reachable, so bytes are fed
// straight into the receive path without a socket.
class TBenchClient : public TJabberClient {
public:
    using TJabberClient::ParseData;
    using TJabberClient::SetStreamState;
};

// The header opens the stream and is never closed, so the stream element stays at depth 1 for the
// whole run.
const QByteArray kHeader =
    "<?xml version='1.0'?><stream:stream id='4711' version='1.0' xml:lang='en' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' xmlns='jabber:client'>";

// Presences and call-record messages with a 200-character body, alternating.
std::vector<QByteArray> Chunks(int Units) {
    // leftJustified pads to 200 characters, not bytes; the non-ASCII letters make the UTF-8 body
    // longer than 200 bytes.
    const QByteArray body =
        QString(QStringLiteral("1:420777123456:420111111111:2:Jan O'Brien Nováková:"
                               "https://crm.velora.example/karta?id=4711&amp;typ=2:"))
            .leftJustified(200, u'x')
            .toUtf8();
    QByteArray stream = kHeader;
    // Even indices are presences and odd ones are messages whose id is the index, so every unit
    // adds 128 of each.
    for (int i = 0; i < Units * StanzasPerUnit; ++i) {
        if (i % 2 == 0)
            stream += "<presence xml:lang='en' to='420111111111@localhost/tolvin' "
                      "from='420222222222@localhost/tolvin'><priority>5</priority></presence>";
        else
            stream += "<message xml:lang='en' to='420111111111@localhost' "
                      "from='pbx@localhost/exchange' type='chat' id='" +
                      QByteArray::number(i) + "'><body>" + body + "</body></message>";
    }
    std::vector<QByteArray> chunks;
    // The last chunk holds whatever remains and is usually shorter than 64 KiB.
    for (qsizetype at = 0; at < stream.size(); at += ChunkSize)
        chunks.push_back(stream.mid(at, ChunkSize));
    return chunks;
}

qsizetype Bytes(const std::vector<QByteArray>& Chunks) {
    qsizetype total = 0;
    for (const QByteArray& c : Chunks)
        total += c.size();
    return total;
}

void BM_ParseData(benchmark::State& State) {
    const std::vector<QByteArray> chunks = Chunks(int(State.range(0)));
    qsizetype events = 0;
    for (auto _ : State) {
        // A fresh client on every iteration starts its stream state anew, so the header is parsed
        // again each time.
        TBenchClient client;
        // Calls and presences reach the owner only once the client is logged in.
        client.SetStreamState(TStreamState::Online);
        client.OnMessage = [&](TJabberClient*, const QString&) {
            ++events;
        };
        client.OnPresence = [&](TJabberClient*, const QString&) {
            ++events;
        };
        for (const QByteArray& chunk : chunks)
            client.ParseData(chunk.constData(), uint32_t(chunk.size()));
    }
    // The counter runs across all iterations; each stanza must fire exactly one handler, so the
    // total must equal iterations times stanzas.
    if (events != qsizetype(State.iterations()) * State.range(0) * StanzasPerUnit)
        State.SkipWithError("not every stanza was dispatched");
    State.SetItemsProcessed(State.iterations() * State.range(0) * StanzasPerUnit);
    State.SetBytesProcessed(State.iterations() * Bytes(chunks));
}

void BM_QXmlStreamReader(benchmark::State& State) {
    const std::vector<QByteArray> chunks = Chunks(int(State.range(0)));
    qsizetype stanzas = 0;
    for (auto _ : State) {
        QXmlStreamReader reader;
        int depth = 0;
        for (const QByteArray& chunk : chunks) {
            reader.addData(chunk);
            // atEnd() is also true when a chunk runs out in mid-token; the next addData() lets the
            // reader carry on from there.
            while (!reader.atEnd()) {
                const QXmlStreamReader::TokenType token = reader.readNext();
                // The stream element is at depth 1, so an end tag that brings the depth back to 1
                // closes a top-level stanza, and the stanza's children are not counted.
                if (token == QXmlStreamReader::StartElement)
                    ++depth;
                else if (token == QXmlStreamReader::EndElement && --depth == 1)
                    ++stanzas;
                else if (token == QXmlStreamReader::Invalid)
                    break;
            }
        }
    }
    if (stanzas != qsizetype(State.iterations()) * State.range(0) * StanzasPerUnit)
        State.SkipWithError("QXmlStreamReader did not read every stanza");
    State.SetItemsProcessed(State.iterations() * State.range(0) * StanzasPerUnit);
    State.SetBytesProcessed(State.iterations() * Bytes(chunks));
}

BENCHMARK(BM_ParseData)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QXmlStreamReader)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](TRatioReporter& r) {
        r.Compare("receive path, 256 stanzas, s (ref: QXmlStreamReader)", {"BM_ParseData/1", ""},
                  {"BM_QXmlStreamReader/1", ""});
        r.Compare("receive path, 4096 stanzas, s (ref: QXmlStreamReader)", {"BM_ParseData/16", ""},
                  {"BM_QXmlStreamReader/16", ""});
        // 4096 is 16 times 256 stanzas, hence the factor 1/16: a time 16 times as long, as linear
        // cost gives, reads as about 1.
        r.Compare("time per stanza, 4096 against 256 stanzas (linear: ~1)", {"BM_ParseData/16", ""},
                  {"BM_ParseData/1", ""}, 1.0 / 16);
    });
}
