@story_number 4
@window_style light
@picture 0
お知らせはありません。
@page
@end
