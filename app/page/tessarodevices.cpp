/*
 * Gives the service's page an object for printing, asking after jobs and outputs, and opening or
 * querying a drawer. A shim in the page's own world and a forwarder script carry the calls, which
 * reach received() as JSON text. There they are checked for kind, origin and size and handed to
 * the handler of their method, which checks the arguments and passes the work to the output
 * queues. Answers go back through resolve() or reject(), both ending in answer(), and carry the
 * call's number so that they can be matched to it.
 */
#include "tessarodevices.h"

#include "bridge/bridgelog.h"
#include "output/jobs/jobconstants.h"
#include "output/jobs/outputdefinition.h"
#include "output/jobs/outputqueues.h"
#include "output/ports/receiptbytes.h"
#include "bridge/pageroute.h"
#include "bridge/pagescripts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {
constexpr char kShimScriptName[] = "tessaro-devices-shim";
constexpr char kForwarderScriptName[] = "tessaro-devices-forwarder";
constexpr char kCallKind[] = "devices";
// Both scripts are given these two event names, so forwarder and shim have to be built from the
// same constants to find each other.
constexpr char kPortEvent[] = "tessaro-devices-port";
constexpr char kReadyEvent[] = "tessaro-devices-ready";
// The shell's answers arrive through this function of the shell's world.
constexpr char kAnswerFunction[] = "tessaroDevicesAnswer";
// A call's JSON, at most: a job of the largest size as base64, and room for the rest.
constexpr qsizetype kMaxCallBytes = Jobs::kMaxJobBytes / 3 * 4 + 64 * 1024 + 1024;

// Makes a JavaScript string literal by writing a JSON array of one element and cutting off its
// brackets: the text say "hi" becomes ["say \"hi\""] and then "say \"hi\"", with its quotes and
// escapes in place.
QString quoted(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The page's view of a job, shared by the answers to print and job. JSON numbers are doubles here,
// so an id stays exact up to 2^53.
QJsonObject jobObject(const PrintJobRecord &job)
{
    return QJsonObject{
        {QStringLiteral("id"), double(job.id)},
        {QStringLiteral("output"), job.output},
        {QStringLiteral("kind"), PrintJobRecord::kindName(job.kind)},
        {QStringLiteral("state"), PrintJobRecord::stateName(job.state)},
        {QStringLiteral("reason"), job.reason},
        {QStringLiteral("summary"), job.summary},
        {QStringLiteral("created"), job.created.toString(Qt::ISODateWithMs)},
        {QStringLiteral("updated"), job.updated.toString(Qt::ISODateWithMs)},
    };
}

// There is no default label: None, and a value outside the enumerators, leave the switch and get
// the last return.
QString addressKindName(OutputDefinition::AddressKind kind)
{
    switch (kind) {
    case OutputDefinition::AddressKind::Device: return QStringLiteral("device");
    case OutputDefinition::AddressKind::Network: return QStringLiteral("network");
    case OutputDefinition::AddressKind::Printer: return QStringLiteral("printer");
    case OutputDefinition::AddressKind::None: break;
    }
    return QStringLiteral("none");
}
} // namespace

// outputs may be null; received() then refuses numbered calls instead of passing them to a
// handler.
TessaroDevices::TessaroDevices(const ServiceOrigin &serviceOrigin, OutputQueues *outputs, QObject *parent)
    : QObject(parent)
    , origin(serviceOrigin)
    , queues(outputs)
    , calls(QLatin1String(kCallKind), serviceOrigin, lcBridge,
            QStringLiteral("devices call ignored: the page of %1 is not the service's"))
{
}

void TessaroDevices::attachToPage(QWebEnginePage *webPage)
{
    page = webPage;
    PageRoute *route = PageRoute::of(webPage);
    connect(route, &PageRoute::received, this, &TessaroDevices::received);
    // The script file's text is put before the parentheses, so it has to be an expression that
    // yields a function. One arg() call fills in all five values, which leaves a percent sign with
    // a digit inside the script's text alone.
    route->addScript(QString::fromLatin1(kForwarderScriptName),
                     QStringLiteral("%1('%2', '%3', '%4', '%5');")
                             .arg(PageScripts::source(QStringLiteral(":/bridge/devicesforwarder.js")),
                                  QLatin1String(kCallKind), QLatin1String(kPortEvent), QLatin1String(kReadyEvent),
                                  QLatin1String(kAnswerFunction)));
    QWebEngineScriptCollection &scripts = webPage->scripts();
    // Inserting does not replace a script of the same name, so the earlier shim is removed first;
    // otherwise a second attach would run both.
    for (const QWebEngineScript &old : scripts.find(QString::fromLatin1(kShimScriptName)))
        scripts.remove(old);
    // One shim per origin the service is known by: each defines the object only in its origin.
    const QStringList origins = origin.origins();
    QString source;
    const QString shim = PageScripts::source(QStringLiteral(":/bridge/devicesshim.js"));
    for (const QString &serviceOrigin : origins) {
        // The origin comes from quoted() with its quotes already on, and the version is a number,
        // so neither placeholder has quotes in the pattern.
        source += QStringLiteral("%1('%2', '%3', %4, %5);\n")
                          .arg(shim, QLatin1String(kPortEvent), QLatin1String(kReadyEvent), quoted(serviceOrigin))
                          .arg(kVersion);
    }
    QWebEngineScript script;
    script.setName(QString::fromLatin1(kShimScriptName));
    script.setSourceCode(source);
    // The page's own scripts run in this world; an object defined in another one would stay hidden
    // from them.
    script.setWorldId(QWebEngineScript::MainWorld);
    // Runs before the page's own scripts, so the object is there when they start.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

// The body's "call" field is itself JSON text holding the number, the method and the arguments, so
// its length is checked before it is parsed. A call without a usable number is dropped in silence,
// since no answer could be matched to it.
void TessaroDevices::received(const QString &kind, const QString &document, const QUrl &, const QJsonObject &body)
{
    if (!calls.isKind(kind) || !calls.fromService(body))
        return;
    const QString text = body.value(QLatin1String("call")).toString();
    if (text.size() > kMaxCallBytes) {
        // Not read as a whole: only its number, which the page's object writes first.
        static const QRegularExpression number(QStringLiteral("^\\{\"call\":(\\d{1,9}),\"method\":\"(\\w{1,32})\""));
        // The longest start that matches is 61 characters: 8 up to the number, 9 digits, 11 up to
        // the name, 32 for the name and its closing quote. So 80 are enough, and nine digits fit
        // an int.
        const QRegularExpressionMatch match = number.match(QStringView(text).left(80));
        if (match.hasMatch())
            reject(document, match.captured(1).toInt(), match.captured(2), QStringLiteral("larger than any job may be"));
        return;
    }
    const QJsonObject call = QJsonDocument::fromJson(text.toUtf8()).object();
    // Malformed JSON gives an empty object, and a missing, fractional or textual number gives -1
    // as well, so all of these end at the check below.
    const int id = call.value(QLatin1String("call")).toInt(-1);
    if (id < 0)
        return;
    const QString method = call.value(QLatin1String("method")).toString();
    // Missing arguments become an empty array. Its at(0) yields an undefined value, which fails
    // the type checks of the handlers that need one.
    const QJsonArray args = call.value(QLatin1String("args")).toArray();
    if (!queues)
        return reject(document, id, method, QStringLiteral("izlazi nisu dostupni"));
    if (method == QLatin1String("print"))
        print(document, id, args);
    else if (method == QLatin1String("job"))
        job(document, id, args);
    else if (method == QLatin1String("outputs"))
        outputs(document, id);
    else if (method == QLatin1String("openDrawer"))
        openDrawer(document, id, args);
    else if (method == QLatin1String("drawer"))
        drawer(document, id, args);
    else
        reject(document, id, method, QStringLiteral("unknown method"));
}

// Checks the first argument for print, openDrawer and drawer; an empty result means that the
// output exists. A malformed name is turned down before the queues are asked, and the name is cut
// in the message because the page chose its length.
QString TessaroDevices::outputProblem(const QJsonArray &args) const
{
    if (!args.at(0).isString())
        return QStringLiteral("the output's name must be a string");
    const QString name = args.at(0).toString();
    if (!OutputDefinitions::isValidName(name) || !queues->output(name))
        return QStringLiteral("unknown output: %1").arg(name.left(Jobs::kMaxCallerKeyLength));
    return QString();
}

// Builds the job record step by step, and each step refuses on its own, so nothing is submitted
// until output, content and key have been checked and the queues have had their say through
// refusal().
void TessaroDevices::print(const QString &document, int call, const QJsonArray &args)
{
    const QString method = QStringLiteral("print");
    if (const QString problem = outputProblem(args); !problem.isEmpty())
        return reject(document, call, method, problem);
    if (!args.at(1).isObject())
        return reject(document, call, method, QStringLiteral("the job must be an object with text, bytes or html"));
    const QJsonObject given = args.at(1).toObject();
    PrintJobRecord job;
    job.output = args.at(0).toString();
    job.source = PrintJobRecord::Source::Page;
    // An object with text and html counts 2 and an empty one 0. Both are refused, so the branches
    // below deal with exactly one content, and the last of them can take html for granted.
    int contents = 0;
    for (const char *name : {"text", "bytes", "html"})
        contents += given.contains(QLatin1String(name)) ? 1 : 0;
    if (contents != 1)
        return reject(document, call, method, QStringLiteral("the job must have exactly one of text, bytes or html"));
    if (given.contains(QLatin1String("text"))) {
        if (!given.value(QLatin1String("text")).isString())
            return reject(document, call, method, QStringLiteral("text must be a string"));
        job.kind = PrintJobRecord::Kind::Text;
        job.content = ReceiptBytes::fromText(given.value(QLatin1String("text")).toString());
    } else if (given.contains(QLatin1String("bytes"))) {
        const QJsonValue bytes = given.value(QLatin1String("bytes"));
        // Decoding is strict: the default option would skip a wrong character and let altered
        // bytes through. QUI= gives the two bytes AB, while Q*UI= is refused.
        const QByteArray::FromBase64Result decoded = bytes.isString()
                ? QByteArray::fromBase64Encoding(bytes.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors)
                : QByteArray::FromBase64Result{};
        // The empty result made for a non-string counts as decoded, so the type has to be tested
        // here again.
        if (!bytes.isString() || !decoded)
            return reject(document, call, method, QStringLiteral("bytes must be a base64 string"));
        job.kind = PrintJobRecord::Kind::Raw;
        job.content = decoded.decoded;
    } else {
        if (!given.value(QLatin1String("html")).isString())
            return reject(document, call, method, QStringLiteral("html must be a string"));
        job.kind = PrintJobRecord::Kind::Html;
        job.content = given.value(QLatin1String("html")).toString().toUtf8();
    }
    // Without a key callerKey keeps its default; a key that is given but empty is refused, not
    // treated as absent.
    if (given.contains(QLatin1String("key"))) {
        const QJsonValue key = given.value(QLatin1String("key"));
        if (!key.isString() || key.toString().isEmpty())
            return reject(document, call, method, QStringLiteral("key must be a non-empty string"));
        job.callerKey = key.toString();
    }
    // This answer comes at once; submit() can still fail afterwards, and its callback reports that
    // to the page.
    if (const QString refused = queues->refusal(job); !refused.isEmpty())
        return reject(document, call, method, refused);
    // The callback may run after this object is gone, so guard is tested before any member is
    // used. The document and the call number are copied in, because other calls may have arrived
    // by then.
    queues->submit(job, [this, guard = QPointer<TessaroDevices>(this), document, call, method](const Result<OutputQueues::Submitted> &submitted) {
        if (!guard)
            return;
        if (!submitted)
            return reject(document, call, method, submitted.error());
        QJsonObject value = jobObject(submitted.value().job);
        value.insert(QStringLiteral("existing"), submitted.value().existing);
        resolve(document, call, value);
    });
}

void TessaroDevices::job(const QString &document, int call, const QJsonArray &args)
{
    const QString method = QStringLiteral("job");
    const double id = args.at(0).toDouble(-1);
    // Accepts 7 and refuses 0, 2.5 and the text "7": the cast drops the fraction, so 2.5 is
    // compared with 2 and fails.
    if (!args.at(0).isDouble() || id < 1 || id != double(qint64(id)))
        return reject(document, call, method, QStringLiteral("a job's id is a whole number"));
    queues->job(qint64(id), [this, guard = QPointer<TessaroDevices>(this), document, call, method](const std::optional<PrintJobRecord> &job) {
        if (!guard)
            return;
        if (!job)
            return reject(document, call, method, QStringLiteral("no such job"));
        resolve(document, call, jobObject(*job));
    });
}

// Answers at once from the queues' present state, without a callback. When there are no outputs
// the value is an empty array, not an error.
void TessaroDevices::outputs(const QString &document, int call)
{
    QJsonArray list;
    for (const OutputQueues::OutputState &state : queues->outputs()) {
        list.append(QJsonObject{
            {QStringLiteral("name"), state.definition.name},
            {QStringLiteral("kind"), addressKindName(state.definition.addressKind())},
            {QStringLiteral("state"), state.stateName()},
            {QStringLiteral("problem"), state.problem},
            {QStringLiteral("queued"), state.queued},
            {QStringLiteral("held"), state.held},
            {QStringLiteral("failed"), state.failed},
            {QStringLiteral("drawer"), state.definition.canAskDrawer()},
        });
    }
    resolve(document, call, list);
}

void TessaroDevices::openDrawer(const QString &document, int call, const QJsonArray &args)
{
    const QString method = QStringLiteral("openDrawer");
    if (const QString problem = outputProblem(args); !problem.isEmpty())
        return reject(document, call, method, problem);
    // A failure becomes a rejection with the queues' reason, so the page never receives a value
    // with opened set to false.
    queues->openDrawer(args.at(0).toString(), [this, guard = QPointer<TessaroDevices>(this), document, call, method](const Result<> &opened) {
        if (!guard)
            return;
        if (!opened)
            return reject(document, call, method, opened.error());
        resolve(document, call, QJsonObject{{QStringLiteral("opened"), true}});
    });
}

// Unlike openDrawer(), the callback has no failure to pass on: whatever state text it brings
// becomes the call's value.
void TessaroDevices::drawer(const QString &document, int call, const QJsonArray &args)
{
    const QString method = QStringLiteral("drawer");
    if (const QString problem = outputProblem(args); !problem.isEmpty())
        return reject(document, call, method, problem);
    queues->askDrawer(args.at(0).toString(), [this, guard = QPointer<TessaroDevices>(this), document, call](const QString &state) {
        if (guard)
            resolve(document, call, state);
    });
}

// For call 7 with the value "x" the reply is {"call":7,"ok":true,"value":"x"}; reject() sends the
// same shape with ok false and error in place of value.
void TessaroDevices::resolve(const QString &document, int call, const QJsonValue &value)
{
    answer(document, QJsonObject{{QStringLiteral("call"), call}, {QStringLiteral("ok"), true}, {QStringLiteral("value"), value}});
}

// Only the log line is subject to the rate limit, which is kept per method name; the answer is
// sent either way, so the call does not stay open. The name can be any text the page sent, hence
// the cut to 32 characters for both the limit and the line.
void TessaroDevices::reject(const QString &document, int call, const QString &method, const QString &reason)
{
    if (const std::optional<int> leftOut = refusedLines.admit(method.left(32)))
        qCWarning(lcBridge).noquote() << LogRate::withLeftOut(
                QStringLiteral("devices call %1 refused: %2").arg(method.left(32), reason), *leftOut);
    answer(document, QJsonObject{{QStringLiteral("call"), call}, {QStringLiteral("ok"), false}, {QStringLiteral("error"), reason}});
}

void TessaroDevices::answer(const QString &document, const QJsonObject &reply)
{
    if (!page)
        return;
    // The reply is encoded twice: once as JSON, then by quoted() as a string literal, so the
    // function receives text that it has to parse.
    const QString json = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    // The script runs in whichever document the page holds by now, so the document that made the
    // call goes along as the first argument. The typeof test keeps it from throwing where the
    // function is not defined. A single arg() call fills in the values, so a %2 inside the reply
    // stays as it is.
    page->runJavaScript(QStringLiteral("typeof %1 === 'function' && %1(%2, %3);")
                                .arg(QLatin1String(kAnswerFunction), quoted(document), quoted(json)),
                        PageRoute::kWorld);
}
