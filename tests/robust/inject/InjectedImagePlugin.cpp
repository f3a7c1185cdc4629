// The attacker's code as an image format plugin, which Qt loads from imageformats/ beside
// the program or from the plugin folder a qt.conf there names: the same report at load.
#include <QImageIOPlugin>

class InjectedImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "inject.json")
public:
    Capabilities capabilities(QIODevice*, const QByteArray&) const override { return {}; }
    QImageIOHandler* create(QIODevice*, const QByteArray& = QByteArray()) const override { return nullptr; }
};

#include "InjectedImagePlugin.moc"
