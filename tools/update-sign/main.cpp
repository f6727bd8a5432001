// Signs the service's answers to the update check for a program built with UPDATE_PUBLIC_KEY.
//   update-sign generate KEY_FILE        a new key pair: the private key to KEY_FILE (a new file,
//                                        readable by its owner only), the public key printed
//   update-sign public-key KEY_FILE      prints the public key of KEY_FILE
//   update-sign sign KEY_FILE ANSWER     prints the X-Tessaro-Signature value for ANSWER's bytes
// The public key is printed in base64, as the build setting takes it.

#include "updatesigner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

int failed(const QString &why)
{
    QTextStream(stderr) << "update-sign: " << why << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("update-sign"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Signs answers to the Tessaro update check with an Ed25519 key.\n"
            "  generate KEY_FILE       write a new private key, print its public key\n"
            "  public-key KEY_FILE     print the public key of a private key\n"
            "  sign KEY_FILE ANSWER    print the X-Tessaro-Signature value for the answer's bytes\n"
            "The public key is printed in base64, the form UPDATE_PUBLIC_KEY takes."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("generate, public-key or sign"));
    parser.addPositionalArgument(QStringLiteral("KEY_FILE"), QStringLiteral("the private key, PEM"));
    parser.addPositionalArgument(QStringLiteral("ANSWER"), QStringLiteral("the answer's file (sign)"), QStringLiteral("[ANSWER]"));
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    const bool signing = command == QLatin1String("sign");
    const bool known = signing || command == QLatin1String("generate") || command == QLatin1String("public-key");
    if (!known || arguments.size() != (signing ? 3 : 2)) {
        QTextStream(stderr) << parser.helpText();
        return 2;
    }
    const QString keyFile = arguments.at(1);
    QTextStream out(stdout);
    QString why;

    if (command == QLatin1String("generate")) {
        const UpdateSigner signer = UpdateSigner::generate();
        if (!signer.isValid())
            return failed(QStringLiteral("cannot make a key pair"));
        if (!signer.save(keyFile, &why))
            return failed(why);
        out << signer.publicKey().toBase64() << Qt::endl;
        return 0;
    }

    const UpdateSigner signer = UpdateSigner::load(keyFile, &why);
    if (!signer.isValid())
        return failed(why);
    if (command == QLatin1String("public-key")) {
        out << signer.publicKey().toBase64() << Qt::endl;
        return 0;
    }
    QFile answer(arguments.at(2));
    if (!answer.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("%1: %2").arg(answer.fileName(), answer.errorString()));
    const QByteArray signature = signer.signatureHeader(answer.readAll());
    if (signature.isEmpty())
        return failed(QStringLiteral("cannot sign"));
    out << signature << Qt::endl;
    return 0;
}
