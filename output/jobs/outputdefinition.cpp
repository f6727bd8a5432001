/*
 * Turns the outputs group of the settings file into OutputDefinition values and writes them back.
 * load() puts the receipt output first, with an address made from the receipt settings, then adds
 * the named groups; readExtras() fills in the remaining keys of both and falls back on defaults.
 * find(), and save() when it checks for room, go through load(), so they follow the same rules on
 * names and number. No definition is kept between calls.
 */
#include "outputdefinition.h"

#include "config/configfile.h"
#include "config/outputsettings.h"
#include "output/ports/networkprinteraddress.h"
#include "jobslog.h"

#include <QRegularExpression>

namespace {
constexpr char kGroup[] = "outputs";
constexpr char kAddressKey[] = "address";
constexpr char kWhenUnavailableKey[] = "whenUnavailable";
constexpr char kMaxAgeKey[] = "maxAgeMinutes";
constexpr char kDrawerPulseKey[] = "drawerPulse";
constexpr char kEscposKey[] = "escpos";
constexpr char kDrawerOpenLevelKey[] = "drawerOpenLevel";
// Counted in bytes, while parsePulse() counts digits: up to 32 hex digits pass.
constexpr int kMaxPulseBytes = 16;

// key("bar", kEscposKey) gives "outputs/bar/escpos", the slash being the settings' group
// separator.
QString key(const QString &name, const char *which)
{
    return QStringLiteral("%1/%2/%3").arg(QLatin1String(kGroup), name, QLatin1String(which));
}

// The keys every output has beside its address; defaults for what is missing or unreadable.
void readExtras(const ConfigFile &file, OutputDefinition &output)
{
    // An absent or unknown word leaves what the caller set, so the receipt output stays on Fail
    // and a named one on the struct's Keep.
    const QString when = file.value(key(output.name, kWhenUnavailableKey)).toString().trimmed().toLower();
    if (when == QLatin1String("keep"))
        output.whenUnavailable = OutputDefinition::WhenUnavailable::Keep;
    else if (when == QLatin1String("fail"))
        output.whenUnavailable = OutputDefinition::WhenUnavailable::Fail;
    bool ok = false;
    const int age = file.value(key(output.name, kMaxAgeKey)).toString().trimmed().toInt(&ok);
    // "0" parses but is not above zero and "abc" does not parse: both give 15.
    output.maxAgeMinutes = ok && age > 0 ? age : OutputDefinitions::kDefaultMaxAgeMinutes;
    const QString pulse = file.value(key(output.name, kDrawerPulseKey)).toString();
    // An empty text parses to zero bytes, not to nothing, so the two uses below also ask whether
    // the text was empty; an absent key gets the common pulse without a warning.
    const std::optional<QByteArray> bytes = OutputDefinitions::parsePulse(pulse);
    if (!pulse.isEmpty() && !bytes)
        qCWarning(lcJobs, "output %s: drawerPulse \"%s\" is not hex bytes; the common pulse is used",
                  qUtf8Printable(output.name), qUtf8Printable(pulse));
    output.drawerPulse = bytes && !pulse.isEmpty() ? *bytes : *OutputDefinitions::parsePulse(QLatin1String(OutputDefinitions::kDefaultDrawerPulse));
    const QVariant escpos = file.value(key(output.name, kEscposKey));
    output.escpos = escpos.isValid() && escpos.toBool();
    // Only "low", in upper or lower case, makes low the open level; a mistyped word reads as high.
    output.drawerOpenHigh = file.value(key(output.name, kDrawerOpenLevelKey)).toString().trimmed().toLower() != QLatin1String("low");
}

OutputDefinition receiptOutput(const ConfigFile &file)
{
    OutputDefinition output;
    output.name = QLatin1String(OutputDefinitions::kReceipt);
    // Today's meaning of the receipt keys: serial mode writes to printerPort, printer mode prints
    // on the installed printer of that name (the default one when there is none).
    const OutputSettings settings = OutputSettings::load();
    const QString port = settings.printerPort.value_or(QString());
    // Port COM1 in serial mode gives "COM1"; name Bar in printer mode gives "printer:Bar". With no
    // port set, serial mode leaves the address empty, which addressKind() reports as None.
    output.address = settings.useSerialPort.value_or(false) ? port : QLatin1String(OutputDefinitions::kPrinterScheme) + port;
    // Set before readExtras(), which replaces it only when the file holds a word it knows.
    output.whenUnavailable = OutputDefinition::WhenUnavailable::Fail;
    readExtras(file, output);
    return output;
}
} // namespace

// The order decides: the printer prefix is tested first and is case-sensitive, then the network
// form, and whatever else is not blank counts as a device.
OutputDefinition::AddressKind OutputDefinition::addressKind() const
{
    if (address.startsWith(QLatin1String(OutputDefinitions::kPrinterScheme)))
        return AddressKind::Printer;
    if (NetworkPrinterAddress::isNetworkName(address))
        return AddressKind::Network;
    return address.trimmed().isEmpty() ? AddressKind::None : AddressKind::Device;
}

QString OutputDefinition::printerName() const
{
    // The prefix is 8 characters long, so "printer:Bar" gives "Bar" and "printer:" alone gives an
    // empty name.
    return addressKind() == AddressKind::Printer ? address.mid(int(qstrlen(OutputDefinitions::kPrinterScheme))) : QString();
}

bool OutputDefinition::isReceipt() const
{
    return name == QLatin1String(OutputDefinitions::kReceipt);
}

bool OutputDefinition::canAskDrawer() const
{
    const AddressKind kind = addressKind();
    return escpos && (kind == AddressKind::Device || kind == AddressKind::Network);
}

namespace OutputDefinitions {

// Leaving out '/' matters beyond looks: a name becomes one level of a settings key, and a slash in
// it would open another.
bool isValidName(const QString &name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    return valid.match(name).hasMatch();
}

QList<OutputDefinition> load()
{
    const ConfigFile file;
    QList<OutputDefinition> outputs{receiptOutput(file)};
    QStringList names = [&file] {
        ConfigFile &groups = const_cast<ConfigFile &>(file);
        groups.beginGroup(QLatin1String(kGroup));
        const QStringList found = groups.childGroups();
        groups.endGroup();
        return found;
    }();
    // Sorted before the limit is applied, so it is the last names in order that are left out, the
    // same ones at each load. The receipt output counts too, which leaves room for 15 named ones.
    names.sort();
    for (const QString &name : std::as_const(names)) {
        if (name == QLatin1String(kReceipt))
            continue;
        if (!isValidName(name)) {
            qCWarning(lcJobs, "output \"%s\" left out: a name is 1 to 32 ASCII letters, digits, '-' or '_'", qUtf8Printable(name));
            continue;
        }
        if (outputs.size() >= kMaxOutputs) {
            qCWarning(lcJobs, "output %s left out: a till has at most %d outputs", qUtf8Printable(name), kMaxOutputs);
            continue;
        }
        OutputDefinition output;
        output.name = name;
        output.address = file.value(key(name, kAddressKey)).toString().trimmed();
        readExtras(file, output);
        outputs.append(output);
    }
    return outputs;
}

std::optional<OutputDefinition> find(const QString &name)
{
    // Reads the settings anew on each call, and load()'s warnings are logged again with it.
    for (const OutputDefinition &output : load()) {
        if (output.name == name)
            return output;
    }
    return std::nullopt;
}

// An address can have the network form and still not parse, so that kind alone needs a second
// test.
QString addressProblem(const QString &address)
{
    OutputDefinition probe;
    probe.address = address;
    switch (probe.addressKind()) {
    case OutputDefinition::AddressKind::None:
        return QStringLiteral("adresa je prazna");
    case OutputDefinition::AddressKind::Network:
        return NetworkPrinterAddress::parse(address) ? QString() : QStringLiteral("neispravna adresa mrežnog pisača (tcp://RAČUNALO[:PORT])");
    case OutputDefinition::AddressKind::Device:
    case OutputDefinition::AddressKind::Printer:
        return QString();
    }
    return QString();
}

Result<> save(const OutputDefinition &output)
{
    if (!isValidName(output.name))
        return Failure{QStringLiteral("naziv izlaza smije imati 1 do 32 slova (a-z, A-Z), znamenke, '-' i '_'")};
    // The receipt output's address comes from other settings, so here it is neither checked nor
    // written.
    const bool receipt = output.isReceipt();
    if (!receipt) {
        if (const QString problem = addressProblem(output.address); !problem.isEmpty())
            return Failure{problem};
        const QList<OutputDefinition> outputs = load();
        // An output already listed can be saved when the list is full; only a new name needs room.
        const bool known = std::any_of(outputs.begin(), outputs.end(), [&](const OutputDefinition &o) { return o.name == output.name; });
        if (!known && outputs.size() >= kMaxOutputs)
            return Failure{QStringLiteral("blagajna ima najviše %1 izlaza").arg(kMaxOutputs)};
    }
    ConfigFile file;
    if (!receipt)
        file.setValue(key(output.name, kAddressKey), output.address);
    file.setValue(key(output.name, kWhenUnavailableKey),
                  output.whenUnavailable == OutputDefinition::WhenUnavailable::Keep ? QStringLiteral("keep") : QStringLiteral("fail"));
    file.setValue(key(output.name, kMaxAgeKey), qMax(1, output.maxAgeMinutes));
    file.setValue(key(output.name, kDrawerPulseKey), pulseText(output.drawerPulse));
    file.setValue(key(output.name, kEscposKey), output.escpos);
    file.setValue(key(output.name, kDrawerOpenLevelKey), output.drawerOpenHigh ? QStringLiteral("high") : QStringLiteral("low"));
    // Writes now instead of later, so that the status asked for next covers these values.
    file.sync();
    if (file.status() != QSettings::NoError)
        return Failure{QStringLiteral("settings.ini nije zapisan")};
    return {};
}

Result<> remove(const QString &name)
{
    if (name == QLatin1String(kReceipt))
        return Failure{QStringLiteral("izlaz receipt se ne može ukloniti")};
    ConfigFile file;
    file.remove(QStringLiteral("%1/%2").arg(QLatin1String(kGroup), name));
    file.sync();
    if (file.status() != QSettings::NoError)
        return Failure{QStringLiteral("settings.ini nije zapisan")};
    return {};
}

// "1B 70 00 19 FA" becomes ten digits and five bytes; "1B 7" has three digits and gives nothing.
// Separators are dropped wherever they stand, so "1,B" reads as "1B".
std::optional<QByteArray> parsePulse(const QString &text)
{
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("[\\s,]")));
    if (digits.size() % 2 != 0 || digits.size() > 2 * kMaxPulseBytes)
        return std::nullopt;
    // Needed before fromHex(), which skips characters that are not hex instead of failing.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    if (!hex.match(digits).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(digits.toLatin1());
}

// Writes the form parsePulse() reads back to the same bytes.
QString pulseText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace OutputDefinitions
