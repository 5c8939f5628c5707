// The card-design objects scripted by name: open a design, walk its objects, fill a preview
// and show both sides. Needs libcarvix.so registered and the projects folder set:
//   lumbra register build/dev/tools/carvix/libcarvix.so
//   lumbra reg add "HKLM\Software\Korvel\Carvix\Directories" /v Projects /d "$PWD/examples/carvix/Projects"
//   lumbra run examples/pages/carvix-card.js [PHOTO]
var photo = args[0] || "";

var card = new ActiveXObject("Korvel.Carvix.Card");
card.Reset();
card.Open("Demo", "Badge");
for (var i = 0; i < card.ObjectCount(); i++) {
  var id = card.ObjectId(i);
  var line = id + " " + card.ObjectProperty(id, 61) + " type " + card.ObjectProperty(id, 56);
  for (var k = 0; k < card.PartCount(id); k++) {
    line += (k == 0 ? " parts" : "") + " " + card.PartProperty(id, card.PartId(id, k), 101);
  }
  print(line);
}
var back = card.CardInfo(4);
print("back side: " + back);

var preview = new ActiveXObject("Korvel.Carvix.PreviewA");
preview.Clear();
preview.Open("Demo", "Badge");
preview.SetText(card.ObjectIdByName("Surname"), "Okonjo");
preview.SetText(card.ObjectIdByName("Given"), "Mira");
preview.SetText(card.ObjectIdByName("EmpNo"), "No. 1003");
if (photo) preview.SetImage(card.ObjectIdByName("Photo"), photo);
preview.Show(0);
if (back) preview.Show(1);
