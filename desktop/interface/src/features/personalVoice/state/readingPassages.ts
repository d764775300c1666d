// The text read aloud for a voice sample: one short biography, written in each language the
// passage choice knows. Plain narrative prose in three paragraphs, so that a reader keeps an even
// pace for the whole recording.
export type PassageLanguage =
  | "english"
  | "russian"
  | "spanish"
  | "french"
  | "german"
  | "italian"
  | "portuguese"
  | "polish"
  | "ukrainian"
  | "turkish"
  | "chinese"
  | "japanese"
  | "korean"
  | "arabic"
  | "hindi";

export const READING_PASSAGES: Record<PassageLanguage, string> = {
  english: `Thomas Edison was born in 1847 in the small town of Milan, Ohio, and grew up in Port Huron, Michigan. He spent only a few months in school, and his mother taught him at home. As a boy he sold newspapers on trains, and later he worked as a telegraph operator, repairing and improving the machines he used every day.

In 1876 he opened a laboratory in Menlo Park, New Jersey, where a small team worked on new ideas from morning until late at night. There he built the phonograph, a machine that could record and play back the human voice. A few years later his team made an electric light bulb that lasted long enough to be useful in homes and offices.

Edison also understood that an invention needs a business around it. He built power stations, cables and meters, and in 1882 his station in New York began to sell electricity to paying customers. His companies later became part of General Electric. He received more than a thousand patents and died in 1931 at the age of eighty-four.`,

  russian: `Томас Эдисон родился в 1847 году в небольшом городке Майлан в штате Огайо и вырос в Порт-Гуроне в штате Мичиган. В школе он проучился всего несколько месяцев, а дальше его учила дома мать. Мальчиком он продавал газеты в поездах, а позже работал телеграфистом, чинил и улучшал аппараты, с которыми имел дело каждый день.

В 1876 году он открыл лабораторию в Менло-Парке, в штате Нью-Джерси, где небольшая команда с утра до поздней ночи работала над новыми идеями. Там он построил фонограф — машину, которая умела записывать и воспроизводить человеческий голос. Через несколько лет его команда создала электрическую лампочку, которая горела достаточно долго, чтобы пригодиться в домах и конторах.

Эдисон понимал и то, что изобретению нужно дело, которое вырастет вокруг него. Он строил электростанции, кабели и счётчики, и в 1882 году его станция в Нью-Йорке начала продавать электричество платящим клиентам. Позже его компании вошли в состав General Electric. Он получил больше тысячи патентов и умер в 1931 году в возрасте восьмидесяти четырёх лет.`,

  spanish: `Thomas Edison nació en 1847 en el pequeño pueblo de Milan, en Ohio, y creció en Port Huron, en Míchigan. Pasó solo unos pocos meses en la escuela, y su madre le enseñó en casa. De niño vendía periódicos en los trenes, y más tarde trabajó como telegrafista, reparando y mejorando las máquinas que usaba cada día.

En 1876 abrió un laboratorio en Menlo Park, Nueva Jersey, donde un pequeño equipo trabajaba en ideas nuevas desde la mañana hasta muy tarde. Allí construyó el fonógrafo, una máquina capaz de grabar y reproducir la voz humana. Pocos años después, su equipo fabricó una bombilla eléctrica que duraba lo suficiente para ser útil en casas y oficinas.

Edison también entendió que un invento necesita un negocio a su alrededor. Construyó centrales eléctricas, cables y contadores, y en 1882 su central de Nueva York empezó a vender electricidad a clientes que pagaban por ella. Sus empresas pasaron más tarde a formar parte de General Electric. Obtuvo más de mil patentes y murió en 1931, a los ochenta y cuatro años.`,

  french: `Thomas Edison est né en 1847 dans la petite ville de Milan, dans l'Ohio, et il a grandi à Port Huron, dans le Michigan. Il n'est allé à l'école que quelques mois, et sa mère lui a fait la classe à la maison. Enfant, il vendait des journaux dans les trains ; plus tard, il a travaillé comme télégraphiste, réparant et améliorant les appareils dont il se servait chaque jour.

En 1876, il a ouvert un laboratoire à Menlo Park, dans le New Jersey, où une petite équipe travaillait sur de nouvelles idées du matin jusque tard dans la nuit. Il y a construit le phonographe, une machine capable d'enregistrer et de restituer la voix humaine. Quelques années plus tard, son équipe a mis au point une ampoule électrique qui durait assez longtemps pour servir dans les maisons et les bureaux.

Edison avait aussi compris qu'une invention a besoin d'une entreprise autour d'elle. Il a construit des centrales, des câbles et des compteurs, et en 1882 sa centrale de New York a commencé à vendre de l'électricité à des clients payants. Ses sociétés ont ensuite rejoint General Electric. Il a obtenu plus d'un millier de brevets et il est mort en 1931, à quatre-vingt-quatre ans.`,

  german: `Thomas Edison wurde 1847 in der kleinen Stadt Milan in Ohio geboren und wuchs in Port Huron in Michigan auf. Er ging nur wenige Monate zur Schule, und seine Mutter unterrichtete ihn zu Hause. Als Junge verkaufte er Zeitungen in Zügen, und später arbeitete er als Telegrafist, wobei er die Geräte, mit denen er täglich arbeitete, reparierte und verbesserte.

1876 eröffnete er ein Labor in Menlo Park in New Jersey, wo ein kleines Team von morgens bis spät in die Nacht an neuen Ideen arbeitete. Dort baute er den Phonographen, eine Maschine, die die menschliche Stimme aufnehmen und wiedergeben konnte. Einige Jahre später entwickelte sein Team eine elektrische Glühbirne, die lange genug hielt, um in Wohnungen und Büros nützlich zu sein.

Edison verstand auch, dass eine Erfindung ein Geschäft um sich herum braucht. Er baute Kraftwerke, Leitungen und Zähler, und 1882 begann sein Kraftwerk in New York, Strom an zahlende Kunden zu verkaufen. Seine Firmen gingen später in General Electric auf. Er erhielt mehr als tausend Patente und starb 1931 im Alter von vierundachtzig Jahren.`,

  italian: `Thomas Edison nacque nel 1847 nella piccola città di Milan, in Ohio, e crebbe a Port Huron, nel Michigan. Frequentò la scuola solo per pochi mesi, e fu sua madre a istruirlo a casa. Da ragazzo vendeva giornali sui treni e più tardi lavorò come telegrafista, riparando e migliorando gli apparecchi che usava ogni giorno.

Nel 1876 aprì un laboratorio a Menlo Park, nel New Jersey, dove una piccola squadra lavorava a nuove idee dalla mattina fino a tarda notte. Lì costruì il fonografo, una macchina capace di registrare e riprodurre la voce umana. Pochi anni dopo la sua squadra realizzò una lampadina elettrica che durava abbastanza a lungo da essere utile nelle case e negli uffici.

Edison capì anche che un'invenzione ha bisogno di un'impresa intorno a sé. Costruì centrali elettriche, cavi e contatori, e nel 1882 la sua centrale di New York cominciò a vendere elettricità a clienti paganti. Le sue aziende entrarono in seguito a far parte della General Electric. Ottenne più di mille brevetti e morì nel 1931, all'età di ottantaquattro anni.`,

  portuguese: `Thomas Edison nasceu em 1847 na pequena cidade de Milan, em Ohio, e cresceu em Port Huron, no Michigan. Frequentou a escola apenas por alguns meses, e foi a mãe quem o ensinou em casa. Ainda menino, vendia jornais nos trens e, mais tarde, trabalhou como telegrafista, consertando e aperfeiçoando os aparelhos que usava todos os dias.

Em 1876 abriu um laboratório em Menlo Park, Nova Jersey, onde uma pequena equipe trabalhava em ideias novas da manhã até tarde da noite. Ali construiu o fonógrafo, uma máquina capaz de gravar e reproduzir a voz humana. Poucos anos depois, sua equipe criou uma lâmpada elétrica que durava o bastante para ser útil em casas e escritórios.

Edison também entendeu que uma invenção precisa de um negócio à sua volta. Construiu usinas, cabos e medidores, e em 1882 sua usina em Nova York começou a vender eletricidade a clientes pagantes. Mais tarde, suas empresas passaram a fazer parte da General Electric. Recebeu mais de mil patentes e morreu em 1931, aos oitenta e quatro anos.`,

  polish: `Thomas Edison urodził się w 1847 roku w małym miasteczku Milan w stanie Ohio, a dorastał w Port Huron w stanie Michigan. Do szkoły chodził tylko przez kilka miesięcy, a potem uczyła go w domu matka. Jako chłopiec sprzedawał gazety w pociągach, a później pracował jako telegrafista, naprawiając i ulepszając urządzenia, których używał na co dzień.

W 1876 roku otworzył laboratorium w Menlo Park w stanie New Jersey, gdzie niewielki zespół pracował nad nowymi pomysłami od rana do późnej nocy. Tam zbudował fonograf, maszynę, która potrafiła nagrywać i odtwarzać ludzki głos. Kilka lat później jego zespół opracował żarówkę elektryczną, która świeciła na tyle długo, by przydać się w domach i biurach.

Edison rozumiał też, że wynalazek potrzebuje wokół siebie przedsiębiorstwa. Budował elektrownie, kable i liczniki, a w 1882 roku jego elektrownia w Nowym Jorku zaczęła sprzedawać prąd płacącym klientom. Jego firmy weszły później w skład General Electric. Uzyskał ponad tysiąc patentów i zmarł w 1931 roku w wieku osiemdziesięciu czterech lat.`,

  ukrainian: `Томас Едісон народився 1847 року в невеликому містечку Мілан у штаті Огайо, а виріс у Порт-Гуроні в штаті Мічиган. До школи він ходив лише кілька місяців, а далі його вчила вдома мати. Хлопцем він продавав газети в потягах, а згодом працював телеграфістом, лагодив і вдосконалював апарати, з якими мав справу щодня.

1876 року він відкрив лабораторію в Менло-Парку в штаті Нью-Джерсі, де невелика команда працювала над новими ідеями від ранку до пізньої ночі. Там він збудував фонограф — машину, яка вміла записувати й відтворювати людський голос. За кілька років його команда створила електричну лампочку, що світила достатньо довго, аби стати в пригоді в домівках і конторах.

Едісон розумів і те, що винахід потребує справи, яка виросте довкола нього. Він будував електростанції, кабелі та лічильники, і 1882 року його станція в Нью-Йорку почала продавати електрику клієнтам, що за неї платили. Згодом його компанії увійшли до складу General Electric. Він отримав понад тисячу патентів і помер 1931 року у віці вісімдесяти чотирьох років.`,

  turkish: `Thomas Edison 1847 yılında Ohio eyaletindeki küçük Milan kasabasında doğdu ve Michigan'daki Port Huron'da büyüdü. Okula yalnızca birkaç ay gitti, sonra annesi ona evde ders verdi. Çocukken trenlerde yolculara gazete sattı, daha sonra telgraf memuru olarak çalıştı ve her gün kullandığı makineleri hem onarıp hem de geliştirdi.

1876 yılında New Jersey eyaletindeki Menlo Park'ta bir laboratuvar açtı. Burada küçük bir ekip sabahtan gece geç saatlere kadar yeni fikirler üzerinde çalışıyordu. Edison orada, insan sesini kaydedip yeniden çalabilen bir makine olan fonografı yaptı. Birkaç yıl sonra ekibi, evlerde ve bürolarda işe yarayacak kadar uzun süre yanan bir elektrik ampulü geliştirdi.

Edison, bir buluşun çevresinde bir işletmeye ihtiyaç duyduğunu da anlamıştı. Elektrik santralleri, kablolar ve sayaçlar kurdu; 1882'de New York'taki santrali, ücret ödeyen müşterilere elektrik satmaya başladı. Şirketleri daha sonra General Electric'in bir parçası oldu. Binden fazla patent aldı ve 1931'de seksen dört yaşında öldü.`,

  chinese: `托马斯·爱迪生于一八四七年出生在美国俄亥俄州的小镇米兰，后来在密歇根州的休伦港长大。他只在学校里读过几个月的书，之后一直由母亲在家中教导。少年时代，他在火车上叫卖报纸；后来又当上了电报员，在工作中不断修理和改进自己每天使用的机器。

一八七六年，他在新泽西州的门洛帕克开设了一间实验室，一个小小的团队在那里从清晨一直工作到深夜，不停地尝试新的想法。正是在那里，他制造出了留声机，一种能够录下并重新播放人声的机器。几年之后，他的团队又做出了一种电灯泡，它能够持续发光足够长的时间，真正可以在家庭和办公室里使用。

爱迪生也明白，一项发明需要一整套生意来支撑它。他建造了发电站，铺设了电缆，还安装了电表；一八八二年，他在纽约的发电站开始向付费的用户出售电力。后来，他创办的几家公司成为了通用电气公司的一部分。他一生获得了一千多项专利，于一九三一年去世，享年八十四岁。`,

  japanese: `トーマス・エジソンは一八四七年、アメリカのオハイオ州にある小さな町ミランで生まれ、ミシガン州のポートヒューロンで育ちました。学校に通ったのはわずか数か月で、その後は母親が家で勉強を教えました。少年のころは列車の中で新聞を売り、のちに電信技手として働きながら、毎日使う機械を修理し、改良していきました。

一八七六年、彼はニュージャージー州のメンロパークに研究所を開き、小さなチームが朝から夜遅くまで新しいアイデアに取り組みました。そこで彼は、人の声を録音して再生できる機械、蓄音機を作り上げました。その数年後、彼のチームは家庭や事務所で実際に役立つほど長く光り続ける電球を完成させました。

エジソンは、発明のまわりには事業が必要だということも理解していました。発電所や電線、電気のメーターをつくり、一八八二年にはニューヨークの発電所が、料金を払う客に電気を売り始めました。彼の会社はのちにゼネラル・エレクトリックの一部となりました。彼は千件を超える特許を取得し、一九三一年に八十四歳で亡くなりました。`,

  korean: `토머스 에디슨은 1847년 미국 오하이오주의 작은 마을 밀란에서 태어나 미시간주 포트휴런에서 자랐습니다. 학교는 겨우 몇 달밖에 다니지 않았고, 그 뒤로는 어머니가 집에서 그를 가르쳤습니다. 소년 시절에는 기차 안에서 신문을 팔았고, 나중에는 전신 기사로 일하면서 매일 쓰는 기계를 고치고 개량했습니다.

1876년 그는 뉴저지주 멘로파크에 연구소를 열었고, 그곳에서 작은 팀이 아침부터 밤늦게까지 새로운 아이디어를 연구했습니다. 그는 그곳에서 사람의 목소리를 녹음하고 다시 들려줄 수 있는 기계인 축음기를 만들었습니다. 몇 년 뒤 그의 팀은 가정과 사무실에서 쓸 수 있을 만큼 오래 빛을 내는 전구를 만들어 냈습니다.

에디슨은 발명품에는 그것을 둘러싼 사업이 필요하다는 것도 알고 있었습니다. 그는 발전소와 전선, 계량기를 만들었고, 1882년에는 뉴욕에 있는 그의 발전소가 요금을 내는 고객에게 전기를 팔기 시작했습니다. 그의 회사들은 나중에 제너럴 일렉트릭의 일부가 되었습니다. 그는 천 건이 넘는 특허를 받았으며, 1931년 여든네 살의 나이로 세상을 떠났습니다.`,

  arabic: `وُلد توماس إديسون عام 1847 في بلدة ميلان الصغيرة بولاية أوهايو، ونشأ في بورت هيورون بولاية ميشيغان. لم يقضِ في المدرسة سوى بضعة أشهر، ثم تولّت أمه تعليمه في البيت. وفي صباه كان يبيع الصحف في القطارات، ثم عمل لاحقًا عاملَ تلغراف، فكان يصلح الأجهزة التي يستخدمها كل يوم ويحسّنها.

في عام 1876 افتتح مختبرًا في مينلو بارك بولاية نيوجيرسي، حيث كان فريق صغير يعمل على أفكار جديدة من الصباح حتى وقت متأخر من الليل. وهناك صنع الفونوغراف، وهو آلة قادرة على تسجيل الصوت البشري وإعادة تشغيله. وبعد سنوات قليلة صنع فريقه مصباحًا كهربائيًا يدوم وقتًا كافيًا ليكون مفيدًا في البيوت والمكاتب.

وأدرك إديسون أيضًا أن الاختراع يحتاج إلى عمل تجاري يقوم حوله. فبنى محطات للكهرباء وكابلات وعدّادات، وفي عام 1882 بدأت محطته في نيويورك تبيع الكهرباء لزبائن يدفعون ثمنها. وأصبحت شركاته لاحقًا جزءًا من جنرال إلكتريك. وحصل على أكثر من ألف براءة اختراع، وتوفي عام 1931 عن عمر يناهز الرابعة والثمانين.`,

  hindi: `थॉमस एडिसन का जन्म 1847 में अमेरिका के ओहायो राज्य के छोटे से कस्बे मिलान में हुआ था, और वे मिशिगन के पोर्ट ह्यूरन में बड़े हुए। वे कुछ ही महीने स्कूल गए, और फिर उनकी माँ ने उन्हें घर पर पढ़ाया। बचपन में वे रेलगाड़ियों में अख़बार बेचते थे, और बाद में उन्होंने टेलीग्राफ़ ऑपरेटर का काम किया, जहाँ वे रोज़ की मशीनों की मरम्मत करते और उन्हें बेहतर बनाते थे।

1876 में उन्होंने न्यू जर्सी के मेनलो पार्क में एक प्रयोगशाला खोली, जहाँ एक छोटी-सी टीम सुबह से देर रात तक नए विचारों पर काम करती थी। वहीं उन्होंने फ़ोनोग्राफ़ बनाया, एक ऐसी मशीन जो इंसान की आवाज़ रिकॉर्ड करके दोबारा सुना सकती थी। कुछ साल बाद उनकी टीम ने ऐसा बल्ब बनाया जो इतनी देर तक जलता था कि घरों और दफ़्तरों में काम आ सके।

एडिसन यह भी समझते थे कि किसी आविष्कार के चारों ओर एक व्यवसाय चाहिए। उन्होंने बिजलीघर, तार और मीटर बनाए, और 1882 में न्यूयॉर्क में उनके बिजलीघर ने पैसे देने वाले ग्राहकों को बिजली बेचना शुरू किया। बाद में उनकी कंपनियाँ जनरल इलेक्ट्रिक का हिस्सा बन गईं। उन्हें एक हज़ार से अधिक पेटेंट मिले, और 1931 में चौरासी वर्ष की आयु में उनका निधन हुआ।`,
};
